/*
 * Implements GOST signing, key agreement, key generation and private key import on the software
 * library. Each object serves two holders of the key: the library's own key, which does the
 * arithmetic, and the OpenSSL EC_KEY, which callers see. Generation and import change the library
 * key first and then bring the EC_KEY into line. Scalars pass between them as little-endian bytes.
 */
#include "engine/soft/ec_key.h"

#include <algorithm>
#include <memory>
#include <new>

#include <openssl/obj_mac.h>

#include "engine/crypto/ec.h"
#include "engine/ec.h"
#include "engine/err.h"
#include "engine/util/buffer.h"
#include "engine/util/ossl_ptr.h"

namespace {

// Reads the scalar with its least significant byte first: the bytes 01 02 give 0x0201, which is
// 513. EC_KEY_set_private_key keeps its own copy, so the temporary number is freed here.
int setOsslPrivKeyFromBuf(EC_KEY *key, const unsigned char *buf, std::size_t len) {
    vl_eng::BnPtr priv(BN_lebin2bn(buf, static_cast<int>(len), nullptr));
    if (!priv) {
        VL_ENG_ERR(VL_ENG_F_SET_OSSL_PRIV_KEY_FROM_BUF, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!EC_KEY_set_private_key(key, priv.get())) {
        VL_ENG_ERR(VL_ENG_F_SET_OSSL_PRIV_KEY_FROM_BUF, ERR_R_EC_LIB);
        return 0;
    }
    return 1;
}

}  // namespace

EC_KEY *vl_eng_new_soft_ec_key(int alg_nid, int paramset_nid) {
    EC_KEY *key = vl_eng_new_ec_key();
    if (key == nullptr) return nullptr;
    auto *object = new (std::nothrow) vl_eng_soft_ec_key();
    if (object == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_EC_KEY_INIT, ERR_R_MALLOC_FAILURE);
        EC_KEY_free(key);
        return nullptr;
    }
    // A successful init ties the object to the key, which is why the key alone is returned.
    if (!object->init(key, alg_nid, paramset_nid)) {
        delete object;  // not bound after a failed init
        EC_KEY_free(key);
        return nullptr;
    }
    return key;
}

int vl_eng_soft_ec_key::sign(const unsigned char *dgst, std::size_t dgst_len, unsigned char *sig,
                             std::size_t *sig_len) {
    int rc = vl_crypt_ec_sign(crypt_key(), dgst, dgst_len, sig, sig_len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_SIGN, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    // Reverses the signature as a whole, which swaps its two halves as well as the bytes in them:
    // in a 64-byte signature byte 0 moves to 63 and byte 32 to 31.
    std::reverse(sig, sig + *sig_len);
    return 1;
}

int vl_eng_soft_ec_key::derive(const vl_eng_derive_data &data, unsigned char *out, std::size_t out_len) {
    int hash;
    switch (algorithm()) {
    case NID_id_GostR3410_2001: hash = VL_CRYPT_HASH_GOST94; break;
    case NID_id_GostR3410_2012_256:
    // Keys of 512 bits also use the 256-bit hash, because the key wanted here is 32 bytes long
    // whatever the curve size.
    case NID_id_GostR3410_2012_512: hash = VL_CRYPT_HASH_STREEBOG256; break;
    default: VL_ENG_ERR(VL_ENG_F_EC_KEY_DERIVE, VL_ENG_R_WRONG_KEY); return 0;
    }
    std::size_t produced = out_len;
    int rc = vl_crypt_ec_vko(hash, crypt_key(), data.peer_pub, data.peer_pub_len, data.ukm, sizeof(data.ukm), out,
                             &produced);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_EC_KEY_DERIVE, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    // A key of another length must not be used in part, so the whole output is wiped before the
    // failure is reported.
    if (produced != out_len) {
        OPENSSL_cleanse(out, out_len);
        VL_ENG_ERR(VL_ENG_F_EC_KEY_DERIVE, VL_ENG_R_WRONG_KEK_LEN);
        return 0;
    }
    return 1;
}

int vl_eng_soft_ec_key::generate() {
    int rc = vl_crypt_ec_generate_key(crypt_key());
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_GENERATE, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    std::size_t len = 0;
    // A null buffer asks for the scalar's length, which depends on the curve; the second call
    // below fetches the bytes.
    rc = vl_crypt_ec_get_private_key(crypt_key(), nullptr, &len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_GENERATE, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    vl_eng_buffer scalar(len);
    if (!scalar) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_GENERATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    rc = vl_crypt_ec_get_private_key(crypt_key(), scalar.data(), &len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_GENERATE, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    // The public point is copied only once the private number is in place; if either step fails,
    // the result is 0.
    return setOsslPrivKeyFromBuf(ec_key(), scalar.data(), len) &&
           vl_eng_set_ossl_pub_key_from_crypt(ec_key(), crypt_key());
}

int vl_eng_soft_ec_key::set_private_key(const BIGNUM *priv) {
    std::size_t size = vl_crypt_ec_key_size(vl_crypt_ec_key_curve(crypt_key()));
    vl_eng_buffer scalar(size);
    if (!scalar) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_SET_PRIV_KEY, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // Pads the number to the curve's full size: on a 32-byte curve 513 becomes 01 02 and thirty
    // zero bytes. A number too large for that size gives -1 and is refused, not cut.
    if (size == 0 || priv == nullptr || BN_bn2lebinpad(priv, scalar.data(), static_cast<int>(size)) < 0) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_SET_PRIV_KEY, VL_ENG_R_WRONG_KEY_LEN);
        return 0;
    }
    // No public key is passed in. The point is read back from the library key at the end, so it
    // comes from the same place as after generation.
    int rc = vl_crypt_ec_set_key_pair(crypt_key(), nullptr, 0, scalar.data(), size, 0);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_SET_PRIV_KEY, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    // Follows the library call so that a scalar the library refuses never reaches the EC_KEY.
    if (!EC_KEY_set_private_key(ec_key(), priv)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SOFT_EC_KEY_SET_PRIV_KEY, ERR_R_EC_LIB);
        return 0;
    }
    return vl_eng_set_ossl_pub_key_from_crypt(ec_key(), crypt_key());
}
