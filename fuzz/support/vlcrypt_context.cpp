/*
 * Builds one library context on first use, with the same predictable byte generator in both
 * callback slots of its configuration, and aborts when the library refuses.
 */
#include "fuzz/support/vlcrypt_context.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

namespace {

// Not random at all: fuzzing wants repeatable runs, not secrets.
int counterBytes(unsigned char *buf, size_t len) {
    static unsigned char next = 1;
    // Each byte feeds the next, modulo 256: starting from 1 the output is 40, 47, 22.
    for (size_t i = 0; i < len; ++i) buf[i] = next = static_cast<unsigned char>(next * 33 + 7);
    return 0;
}

}  // namespace

vl_crypt_ctx *vlcryptContext() {
    static vl_crypt_ctx *const ctx = [] {
        vl_crypt_config config{counterBytes, counterBytes};
        vl_crypt_ctx *made = nullptr;
        if (vl_crypt_create(&config, &made) != VL_CRYPT_OK) {
            std::fprintf(stderr, "no software GOST context\n");
            std::abort();
        }
        return made;
    }();
    return ctx;
}

}  // namespace fuzzsupport
