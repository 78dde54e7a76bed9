// The engine as a dynamically loadable ENGINE for separate `openssl`
// processes in tests; the program itself binds the engine statically.
#include <openssl/engine.h>

#include <cstring>

#include "engine/engine.h"

namespace {

int bindHelper(ENGINE *e, const char *id) {
    if (id != nullptr && std::strcmp(id, kVlEngineId) != 0) return 0;
    return vl_eng_bind(e, 0);
}

}  // namespace

extern "C" {
IMPLEMENT_DYNAMIC_CHECK_FN()
IMPLEMENT_DYNAMIC_BIND_FN(bindHelper)
}
