/*
 * Ties loadEngine and unloadEngine to the start and end of a GoogleTest run.
 */
#include "token/tests/engine_environment.h"

#include "token/engine_startup.h"

namespace pkitest {

void EngineEnvironment::SetUp()
{
    loadEngine();
}

void EngineEnvironment::TearDown()
{
    unloadEngine();
}

}  // namespace pkitest
