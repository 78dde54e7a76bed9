// The engine as a dynamically loadable ENGINE (build/engine/vlengine.so) for
// separate programs such as `openssl`. It binds in standalone mode, so such a
// program configures it with its control commands; the workstation binds the
// engine statically and without them.
#include <openssl/engine.h>

#include <cstring>

#include "engine/engine.h"

namespace {

int bindHelper(ENGINE *e, const char *id) {
    if (id != nullptr && std::strcmp(id, kVlEngineId) != 0) return 0;
    return vl_eng_bind(e, 1);
}

}  // namespace

extern "C" {
IMPLEMENT_DYNAMIC_CHECK_FN()
IMPLEMENT_DYNAMIC_BIND_FN(bindHelper)
}
