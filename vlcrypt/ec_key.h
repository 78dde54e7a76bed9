// The key record behind vl_crypt_ec_key (internal).
#pragma once

#include "vlcrypt/ec_group.h"
#include "vlcrypt/vl_crypt.h"

#include <atomic>
#include <cstdint>

enum : unsigned {
    kEcKeyHasPrivate = 1u,  // bit 0: d set
    kEcKeyHasPublic = 2u,   // bit 1: Q set
};

struct vl_crypt_ec_key {
    vl_crypt_ctx *ctx;               // for the random callbacks
    int alg;                         // always VL_CRYPT_ALG_GOST3410
    unsigned char d[64];             // private scalar, key size bytes used
    unsigned char q[128];            // public point x || y
    int curve;
    const vlcrypt::EcGroup *group;
    std::atomic<unsigned> flags;
    std::atomic<std::uint32_t> lock;  // guards the lazy computation of Q
};

namespace vlcrypt {

// Draws a secret number in [2, q - 1]: up to 32 draws of key size + 8 bytes
// from fn, each reduced mod q (the 8 extra bytes make the reduction's bias
// negligible even where q is well below 2^(8 key size)), rejecting 0 and 1.
// Returns 0 or VL_CRYPT_ERR_RNG.
int ec_draw_secret(const EcGroup &group, vl_crypt_random_fn fn, unsigned char *out);

// The variable-length output pattern: stores the needed length, then 0 for
// a size query, VL_CRYPT_ERR_INVALID_LENGTH for a short buffer, or -1 when
// the caller should write the output.
int output_length_check(unsigned char *out, size_t *out_len, size_t needed);

}  // namespace vlcrypt

// Makes sure Q is set: computes d G under the key's spin lock when only d is
// held. Returns 0, VL_CRYPT_ERR_NOT_INITIALIZED (no material) or
// VL_CRYPT_ERR_FATAL.
int vl_crypt_ec_key_compute_public(vl_crypt_ec_key *key);
