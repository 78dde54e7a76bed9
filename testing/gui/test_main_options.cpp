#include "testing/gui/test_main_options.h"

namespace guitest {

namespace {

// A function-local static: set before main by another file's initialiser.
bool &engineLeft()
{
    static bool left = false;
    return left;
}

}  // namespace

bool leaveEngineToTheProgram()
{
    engineLeft() = true;
    return true;
}

bool engineLeftToTheProgram()
{
    return engineLeft();
}

}  // namespace guitest
