// GOST R 34.10 key handles: creation, import with validation, generation,
// export and the lazily computed public point.
#include "vlcrypt/ec_key.h"

#include "vlcrypt/context.h"
#include "vlcrypt/secure_mem.h"

#include <cstring>
#include <new>

namespace vlcrypt {

// Manages elliptic-curve key handles, whose flag bits tell which of d and q currently hold valid
// bytes. Import and generation clear the flags, fill the arrays and publish the bits last with
// release order, so a reader that sees a bit through an acquire load also sees the bytes behind
// it. A handle holding just the private scalar gets its public point on first use, under a spin
// lock. Exporters share one length protocol for size queries and short buffers.
int ec_draw_secret(const EcGroup &group, vl_crypt_random_fn fn, unsigned char *out) {
    const std::size_t ks = group.keySize();
    // Room for the largest key size, 64 bytes, plus the 8 extra bytes drawn before reduction.
    unsigned char buf[64 + 8];
    int rc = VL_CRYPT_ERR_RNG;
    for (int attempt = 0; attempt < 32; ++attempt) {
        if (fn(buf, ks + 8) != 0) break;
        group.reduceModQ(out, buf, ks + 8);
        unsigned char high = 0;
        for (std::size_t i = 1; i < ks; ++i) high |= out[i];
        // out[0] is the least significant byte: the value 1 has high == 0 and out[0] == 1 and is
        // redrawn, while 256 has out[1] == 1 and is accepted.
        if (high != 0 || out[0] > 1) {
            rc = VL_CRYPT_OK;
            break;
        }
    }
    secure_zero(buf, sizeof buf);
    if (rc != VL_CRYPT_OK) secure_zero(out, ks);
    return rc;
}

// The needed length is stored on every path, so a caller with a short buffer learns what to
// allocate. With needed = 64, a null out returns VL_CRYPT_OK, a stated 40 returns the length
// error, and a stated 64 or 100 returns -1. Callers therefore stop on rc >= 0 and write only on
// -1.
int output_length_check(unsigned char *out, size_t *out_len, size_t needed) {
    const size_t stated = *out_len;
    *out_len = needed;
    if (!out) return VL_CRYPT_OK;
    if (stated < needed) return VL_CRYPT_ERR_INVALID_LENGTH;
    return -1;
}

}  // namespace vlcrypt

using vlcrypt::secure_zero;

int vl_crypt_ec_key_compute_public(vl_crypt_ec_key *key) {
    if (key->flags.load(std::memory_order_acquire) & kEcKeyHasPublic) return VL_CRYPT_OK;
    if (!(key->flags.load(std::memory_order_acquire) & kEcKeyHasPrivate)) return VL_CRYPT_ERR_NOT_INITIALIZED;
    while (key->lock.exchange(1, std::memory_order_acquire) != 0) {
    }
    int rc = VL_CRYPT_OK;
    // Test again under the lock: another thread may have finished Q while this one was spinning.
    if (!(key->flags.load(std::memory_order_acquire) & kEcKeyHasPublic)) {
        if (key->group->mulBase(key->q, key->d))
            key->flags.fetch_or(kEcKeyHasPublic, std::memory_order_release);
        else
            rc = VL_CRYPT_ERR_FATAL;
    }
    key->lock.store(0, std::memory_order_release);
    return rc;
}

extern "C" {

size_t vl_crypt_ec_key_size(int curve) {
    switch (curve) {
    case VL_CRYPT_CURVE_TC26_256_A:
    case VL_CRYPT_CURVE_CPRO_A:
    case VL_CRYPT_CURVE_CPRO_B:
    case VL_CRYPT_CURVE_CPRO_C:
        return 32;
    case VL_CRYPT_CURVE_TC26_512_A:
    case VL_CRYPT_CURVE_TC26_512_B:
    case VL_CRYPT_CURVE_TC26_512_C:
        return 64;
    default:
        return 0;
    }
}

// Inherits the 0 for an unknown curve, so 0 means unsupported here too.
size_t vl_crypt_ec_signature_size(int curve) { return 2 * vl_crypt_ec_key_size(curve); }

int vl_crypt_ec_key_create(vl_crypt_ctx *ctx, int alg, int curve, vl_crypt_ec_key **out) {
    if (!ctx || !out) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (alg != VL_CRYPT_ALG_GOST3410) return VL_CRYPT_ERR_BAD_ALG;
    if (vl_crypt_ec_key_size(curve) == 0) return VL_CRYPT_ERR_INVALID_PARAMSET;
    const vlcrypt::EcGroup *group = vlcrypt::ec_group(curve);
    if (!group) return VL_CRYPT_ERR_INVALID_PARAMSET;
    auto *key = new (std::nothrow) vl_crypt_ec_key;
    if (!key) return VL_CRYPT_ERR_NO_MEMORY;
    key->ctx = ctx;
    key->alg = alg;
    std::memset(key->d, 0, sizeof key->d);
    std::memset(key->q, 0, sizeof key->q);
    key->curve = curve;
    key->group = group;
    // With no bits set the handle is valid but empty until a key is imported or generated.
    key->flags.store(0);
    key->lock.store(0);
    *out = key;
    return VL_CRYPT_OK;
}

void vl_crypt_ec_key_destroy(vl_crypt_ec_key *key) {
    if (!key) return;
    // Wipe before delete, since freed memory keeps its contents.
    secure_zero(key->d, sizeof key->d);
    secure_zero(key->q, sizeof key->q);
    delete key;
}

int vl_crypt_ec_set_key_pair(vl_crypt_ec_key *key, const unsigned char *pub, size_t pub_len,
                             const unsigned char *priv, size_t priv_len, int check) {
    // Either half may be missing, but not both, and a null pointer must come with length 0.
    if (!key || (!pub && !priv) || (!pub && pub_len) || (!priv && priv_len)) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    const vlcrypt::EcGroup &group = *key->group;
    const size_t ks = group.keySize();
    if ((pub && pub_len != 2 * ks) || (priv && priv_len != ks)) return VL_CRYPT_ERR_INVALID_LENGTH;

    // The scalar is staged in a local copy so that a rejected import leaves the handle's old key
    // in place.
    unsigned char d[64] = {};
    int rc = VL_CRYPT_OK;
    if (priv) {
        if (check) {
            if (!group.scalarInRange(priv)) rc = VL_CRYPT_ERR_INVALID_KEY;
            else std::memcpy(d, priv, ks);
        } else {
            // Always keep d below q, so that Q = d G whatever computes it.
            group.reduceModQ(d, priv, ks);
            // Reduction can still give an unusable scalar: an input equal to q becomes 0.
            if (!group.scalarInRange(d)) rc = VL_CRYPT_ERR_INVALID_KEY;
        }
    }
    if (rc == VL_CRYPT_OK && pub && check && !group.isValidPoint(pub)) rc = VL_CRYPT_ERR_INVALID_KEY;
    // With check set, a full pair must match: d G is recomputed and compared with pub. Without it,
    // the public half is stored as given.
    if (rc == VL_CRYPT_OK && pub && priv && check) {
        unsigned char computed[128];
        if (!group.mulBase(computed, d))
            rc = VL_CRYPT_ERR_FATAL;
        else if (std::memcmp(computed, pub, 2 * ks) != 0)
            rc = VL_CRYPT_ERR_INVALID_KEY;
        secure_zero(computed, sizeof computed);
    }
    if (rc == VL_CRYPT_OK) {
        key->flags.store(0);
        secure_zero(key->d, sizeof key->d);
        unsigned flags = 0;
        if (priv) {
            std::memcpy(key->d, d, ks);
            flags |= kEcKeyHasPrivate;
        }
        // When only priv is given the public bit stays clear, which makes
        // vl_crypt_ec_key_compute_public derive Q from the new d later.
        if (pub) {
            std::memcpy(key->q, pub, 2 * ks);
            flags |= kEcKeyHasPublic;
        }
        key->flags.store(flags, std::memory_order_release);
    }
    secure_zero(d, sizeof d);
    return rc;
}

int vl_crypt_ec_generate_key(vl_crypt_ec_key *key) {
    if (!key) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!key->ctx->keygen) return VL_CRYPT_ERR_RNG_NOT_INITIALIZED;
    // Unlike import, generation drops the old key first, so a failing random callback leaves the
    // handle empty.
    key->flags.store(0);
    secure_zero(key->d, sizeof key->d);
    int rc = vlcrypt::ec_draw_secret(*key->group, key->ctx->keygen, key->d);
    if (rc == VL_CRYPT_OK) key->flags.store(kEcKeyHasPrivate, std::memory_order_release);
    return rc;
}

int vl_crypt_ec_get_public_key(vl_crypt_ec_key *key, unsigned char *out, size_t *out_len) {
    if (!key || !out_len) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // Runs before the length check, so even a size query needs key material and may trigger the
    // point computation.
    int rc = vl_crypt_ec_key_compute_public(key);
    if (rc != VL_CRYPT_OK) return rc;
    const size_t needed = 2 * key->group->keySize();
    rc = vlcrypt::output_length_check(out, out_len, needed);
    if (rc >= 0) return rc;
    std::memcpy(out, key->q, needed);
    return VL_CRYPT_OK;
}

int vl_crypt_ec_get_private_key(vl_crypt_ec_key *key, unsigned char *out, size_t *out_len) {
    if (!key || !out_len) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!(key->flags.load(std::memory_order_acquire) & kEcKeyHasPrivate)) return VL_CRYPT_ERR_NOT_INITIALIZED;
    const size_t needed = key->group->keySize();
    int rc = vlcrypt::output_length_check(out, out_len, needed);
    if (rc >= 0) return rc;
    std::memcpy(out, key->d, needed);
    return VL_CRYPT_OK;
}

int vl_crypt_ec_key_curve(const vl_crypt_ec_key *key) { return key ? key->curve : 0; }

}  // extern "C"
