/*
 * Implements the behaviour that engine key objects share, keeping a library key and an OpenSSL
 * EC_KEY in step. init must succeed before the other operations, as it creates the library key,
 * sets the OpenSSL group and binds the object. Verification and public key checks go to the
 * library key, while content key decryption first calls the subclass's derive. Generating a key
 * and setting a private value are refused here, so a subclass that supports them must override
 * both.
 */
#include "engine/ec_key.h"

#include "engine/crypto/ec.h"
#include "engine/ec.h"
#include "engine/engine.h"
#include "engine/err.h"
#include "engine/orig/gost_ec_sign.h"
#include "engine/util/buffer.h"

#include <openssl/obj_mac.h>

int vl_eng_cipher_type_of_paramset(int cipher_param_nid) {
    switch (cipher_param_nid) {
    case NID_id_Gost28147_89_CryptoPro_A_ParamSet: return VL_CRYPT_CIPHER_GOST89_CPRO_A;
    case NID_id_Gost28147_89_CryptoPro_B_ParamSet: return VL_CRYPT_CIPHER_GOST89_CPRO_B;
    case NID_id_Gost28147_89_CryptoPro_C_ParamSet: return VL_CRYPT_CIPHER_GOST89_CPRO_C;
    case NID_id_Gost28147_89_CryptoPro_D_ParamSet: return VL_CRYPT_CIPHER_GOST89_CPRO_D;
    default: return VL_CRYPT_CIPHER_GOST89_Z;
    }
}

vl_eng_ec_key::~vl_eng_ec_key() {
    // The slot is cleared only if it still holds this object. After an init that failed before
    // binding, or once another object has taken the slot, it is left alone.
    if (vl_eng_ec_key_is_bound_to(ec_key_, this)) vl_eng_ec_key_unbind(ec_key_);
    vl_crypt_ec_key_destroy(crypt_key_);
}

// Binding comes last, so a failed init leaves the EC_KEY unbound and the caller still owns this
// object. After success the EC_KEY deletes it.
int vl_eng_ec_key::init(EC_KEY *key, int alg_nid, int paramset_nid) {
    ec_key_ = key;
    alg_nid_ = alg_nid;
    vl_crypt_ctx *ctx = vl_eng_get0_crypt();
    if (ctx == nullptr) return 0;
    int rc = vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, vl_eng_crypt_curve_id(paramset_nid), &crypt_key_);
    if (rc != VL_CRYPT_OK) {
        crypt_key_ = nullptr;
        VL_ENG_ERR(VL_ENG_F_VL_ENG_EC_KEY_INIT, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    if (!vl_eng_fill_gost_ec_params(key, paramset_nid)) {
        vl_crypt_ec_key_destroy(crypt_key_);
        // Reset to null so that the destructor does not destroy the same library key again.
        crypt_key_ = nullptr;
        return 0;
    }
    if (!vl_eng_ec_key_bind(key, this)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_EC_KEY_INIT, ERR_R_INTERNAL_ERROR);
        vl_crypt_ec_key_destroy(crypt_key_);
        crypt_key_ = nullptr;
        return 0;
    }
    return 1;
}

int vl_eng_ec_key::verify(const unsigned char *dgst, std::size_t dgst_len, const unsigned char *sig,
                          std::size_t sig_len) {
    vl_eng_buffer reversed(sig_len);
    if (!reversed) return -1;
    // Reversing the whole buffer swaps the two halves as well as the byte order within each: in a
    // 64-byte signature, sig[63] becomes byte 0 and sig[0] byte 63. The digest is passed on
    // unchanged.
    for (std::size_t i = 0; i < sig_len; ++i) reversed.data()[i] = sig[sig_len - 1 - i];
    int rc = vl_crypt_ec_verify(crypt_key_, dgst, dgst_len, reversed.data(), sig_len);
    if (rc == VL_CRYPT_OK) return 1;
    // A signature that does not match is a normal answer, kept apart from a failed check, which
    // returns -1.
    if (rc == VL_CRYPT_ERR_INVALID_SIGNATURE) return 0;
    VL_ENG_ERR(VL_ENG_F_VL_ENG_EC_KEY_VERIFY, vl_eng_reason_from_crypt(rc));
    return -1;
}

// The library goes first, so a point it rejects never reaches the EC_KEY. The null and 0 arguments
// mean that no private value is given.
int vl_eng_ec_key::set_public_key(const unsigned char *buf, std::size_t len) {
    int rc = vl_crypt_ec_set_key_pair(crypt_key_, buf, len, nullptr, 0, 1);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_EC_KEY_SET_PUB_KEY, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    return vl_eng_set_ossl_pub_key_from_buf(ec_key_, buf, len);
}

// A token key holds no private value here and generates nothing.
int vl_eng_ec_key::generate() {
    VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_GENERATE, VL_ENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

int vl_eng_ec_key::set_private_key(const BIGNUM *) {
    VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_SET_PRIV_KEY, VL_ENG_R_FUNCTION_NOT_PERMITTED);
    return 0;
}

// Works in two steps: derive agrees a 32-byte KEK, then the library unwraps the content key with
// it. derive is virtual, so this same code serves any subclass.
int vl_eng_ec_key::decrypt_cek(const vl_eng_decrypt_data &data, unsigned char *out, std::size_t out_len) {
    constexpr std::size_t kKekSize = 32;
    vl_eng_buffer kek(kKekSize);  // cleansed on every path
    if (!kek) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_EC_KEY_DECRYPT_CEK, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // Nothing has been written to `out` yet, so there is nothing to cleanse on this path.
    if (!derive(data.derive, kek.data(), kKekSize)) return 0;
    vl_crypt_ctx *ctx = vl_eng_get0_crypt();
    if (ctx == nullptr) return 0;
    int rc = vl_crypt_key_unwrap_diversified(ctx, vl_eng_cipher_type_of_paramset(data.cipher_param_nid), kek.data(),
                                             kKekSize, &data.wrapped, out, out_len);
    if (rc != VL_CRYPT_OK) {
        // A failed unwrap may have left part of the key in the caller's buffer.
        OPENSSL_cleanse(out, out_len);
        VL_ENG_ERR(VL_ENG_F_VL_ENG_EC_KEY_DECRYPT_CEK, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    return 1;
}
