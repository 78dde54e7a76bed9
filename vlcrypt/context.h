// The library context behind the opaque vl_crypt_ctx handle (internal).
#pragma once

#include "vlcrypt/drbg.h"
#include "vlcrypt/vl_crypt.h"

struct vl_crypt_ctx {
    vl_crypt_random_fn random;  // masks' seed, signing nonces; null: verification only
    vl_crypt_random_fn keygen;  // private scalars; the random callback when none was given
    vl_crypt_mask_generator drbg;  // instantiated only with a random callback
    bool has_clmul;  // carry-less multiplication available for the MGM field product
};
