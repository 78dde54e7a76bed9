/*
 * Makes the engine OpenSSL's default once per process, however often it is called, and aborts if
 * any step fails.
 */
#include "fuzz/support/engine_binding.h"

#include "engine/vl_engine.h"

#include <openssl/engine.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

void bindEngineAsDefault() {
    static const bool bound = [] {
        ENGINE *e = vl_eng_load_engine() == 1 ? vl_eng_get0_engine() : nullptr;
        // Leaving out RAND keeps OpenSSL's random source as it was; the reference from ENGINE_init
        // is never released.
        return e != nullptr && ENGINE_init(e) == 1 && ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND) == 1;
    }();
    if (!bound) {
        std::fprintf(stderr, "the engine could not be made the default\n");
        std::abort();
    }
}

}  // namespace fuzzsupport
