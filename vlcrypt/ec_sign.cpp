// GOST R 34.10 signing and verification over key handles.
#include "vlcrypt/context.h"
#include "vlcrypt/ec_key.h"
#include "vlcrypt/secure_mem.h"

extern "C" {

// Signs and verifies digests whose length must equal the curve's key size, with signatures twice
// that long. Signing needs the private scalar and the context's random callback, and draws a fresh
// secret k for each attempt. Verification needs only the public point, which is derived first if
// the handle holds just the private scalar.
int vl_crypt_ec_sign(vl_crypt_ec_key *key, const unsigned char *digest, size_t digest_len, unsigned char *sig,
                     size_t *sig_len) {
    if (!key || !digest || !sig_len) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (key->alg != VL_CRYPT_ALG_GOST3410) return VL_CRYPT_ERR_UNSUPPORTED_ALG;
    if (!(key->flags.load(std::memory_order_acquire) & kEcKeyHasPrivate)) return VL_CRYPT_ERR_INVALID_KEY;
    if (!key->ctx->random) return VL_CRYPT_ERR_RNG_NOT_INITIALIZED;
    const vlcrypt::EcGroup &group = *key->group;
    const size_t ks = group.keySize();
    if (digest_len != ks) return VL_CRYPT_ERR_INVALID_LENGTH;
    // Size queries are answered here, after the earlier checks, so they too need a private key and
    // a digest of the right length.
    int rc = vlcrypt::output_length_check(sig, sig_len, 2 * ks);
    if (rc >= 0) return rc;

    unsigned char k[64];
    rc = VL_CRYPT_ERR_FATAL;
    // A false result from signWithNonce leads to a new k; after 32 such results rc is still
    // VL_CRYPT_ERR_FATAL. A failed draw ends the loop at once with its own code.
    for (int attempt = 0; attempt < 32; ++attempt) {
        int drawn = vlcrypt::ec_draw_secret(group, key->ctx->random, k);
        if (drawn != VL_CRYPT_OK) {
            rc = drawn;
            break;
        }
        if (group.signWithNonce(sig, key->d, digest, k)) {
            rc = VL_CRYPT_OK;
            break;
        }
    }
    // Anyone who learns k can compute d from the signature, so it must not stay on the stack.
    vlcrypt::secure_zero(k, sizeof k);
    return rc;
}

int vl_crypt_ec_verify(vl_crypt_ec_key *key, const unsigned char *digest, size_t digest_len,
                       const unsigned char *sig, size_t sig_len) {
    if (!key || !digest || !sig) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (key->alg != VL_CRYPT_ALG_GOST3410) return VL_CRYPT_ERR_UNSUPPORTED_ALG;
    int rc = vl_crypt_ec_key_compute_public(key);
    if (rc != VL_CRYPT_OK) return rc;
    const size_t ks = key->group->keySize();
    if (digest_len != ks || sig_len != 2 * ks) return VL_CRYPT_ERR_INVALID_LENGTH;
    return key->group->verify(key->q, digest, sig);
}

}  // extern "C"
