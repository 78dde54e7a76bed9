/*
 * Builds the shared context once, on the first call, over a linear congruential generator whose
 * fixed seed gives the same byte sequence in each process.
 */
#include "bench/library.h"

namespace vlbench {

namespace {

int benchRandom(unsigned char *buf, size_t len) {
    static unsigned long long state = 0x9e3779b97f4a7c15ULL;
    for (size_t i = 0; i < len; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top byte, because the low bits of such a generator repeat after short periods.
        buf[i] = static_cast<unsigned char>(state >> 56);
    }
    return 0;
}

}  // namespace

vl_crypt_ctx *library() {
    static vl_crypt_ctx *ctx = [] {
        vl_crypt_config cfg{benchRandom, nullptr};
        vl_crypt_ctx *c = nullptr;
        vl_crypt_create(&cfg, &c);
        return c;
    }();
    return ctx;
}

}  // namespace vlbench
