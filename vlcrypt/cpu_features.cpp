/*
 * Detects carry-less multiplication and switches its use per context, so enabling has no effect on
 * processors without it.
 */
#include "vlcrypt/cpu_features.h"

#include "vlcrypt/context.h"

bool vl_crypt_cpu_has_clmul() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

void vl_crypt_use_clmul(vl_crypt_ctx *ctx, bool enable) {
    if (ctx) ctx->has_clmul = enable && vl_crypt_cpu_has_clmul();
}
