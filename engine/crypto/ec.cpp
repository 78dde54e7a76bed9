/*
 * Converts public points between OpenSSL's EC_KEY and the library's flat form, where the first
 * half of the buffer is x and the second half y. Export works in two calls, one with a null buffer
 * for the size and one for the bytes. Import splits the buffer, rebuilds the point and stores it
 * in the key. Import from a library key makes the same two calls on the library side, then hands
 * the bytes to the buffer import. Functions return 1 or 0, and a failure leaves an error entry.
 */
#include "engine/crypto/ec.h"

#include <memory>

#include "engine/err.h"
#include "engine/orig/gost_ec_sign.h"
#include "engine/util/buffer.h"
#include "engine/util/ossl_ptr.h"

namespace {

using vl_eng::BnCtxPtr;
using vl_eng::BnPtr;
using vl_eng::EcPointPtr;

// Writes exactly 2 * half bytes, so the caller must have checked the room in `out` first.
int point2lebinpad(const EC_GROUP *group, const EC_POINT *point, unsigned char *out, std::size_t half) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr x(BN_new()), y(BN_new());
    if (!ctx || !x || !y) {
        VL_ENG_ERR(VL_ENG_F_POINT2LEBINPAD, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx.get())) {
        VL_ENG_ERR(VL_ENG_F_POINT2LEBINPAD, ERR_R_EC_LIB);
        return 0;
    }
    // The padded form fills the unused high bytes with zeros, so y starts at out + half whatever
    // the length of x: with half = 32, a 31-byte x leaves out[31] zero. It returns -1 when a
    // coordinate does not fit in `half` bytes.
    if (BN_bn2lebinpad(x.get(), out, static_cast<int>(half)) < 0 ||
        BN_bn2lebinpad(y.get(), out + half, static_cast<int>(half)) < 0) {
        VL_ENG_ERR(VL_ENG_F_POINT2LEBINPAD, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    return 1;
}

}  // namespace

int vl_eng_public_key_to_buf(const EC_KEY *key, unsigned char *buf, std::size_t *len) {
    const EC_GROUP *group = key != nullptr ? EC_KEY_get0_group(key) : nullptr;
    if (group == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_PUBLIC_KEY_TO_BUF, VL_ENG_R_NO_EC_GROUP);
        return 0;
    }
    // The size comes from the curve and not from the point, so the size query also works on a key
    // that has no public point yet.
    std::size_t size = vl_eng_paramset_pub_size(EC_GROUP_get_curve_name(group));
    if (size == 0) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_PUBLIC_KEY_TO_BUF, VL_ENG_R_WRONG_KEY);
        return 0;
    }
    if (len == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_PUBLIC_KEY_TO_BUF, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    if (buf == nullptr) {
        *len = size;
        return 1;
    }
    // A larger buffer is accepted, and *len then shrinks to the bytes written: 128 on entry
    // becomes 64 for a 64-byte key. On failure *len keeps its value.
    if (*len < size) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_PUBLIC_KEY_TO_BUF, VL_ENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    const EC_POINT *point = EC_KEY_get0_public_key(key);
    if (point == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_PUBLIC_KEY_TO_BUF, VL_ENG_R_NO_PUBLIC_KEY);
        return 0;
    }
    if (!point2lebinpad(group, point, buf, size / 2)) return 0;
    *len = size;
    return 1;
}

int vl_eng_set_ossl_pub_key_from_buf(EC_KEY *key, const unsigned char *buf, std::size_t len) {
    const EC_GROUP *group = key != nullptr ? EC_KEY_get0_group(key) : nullptr;
    if (group == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_BUF, VL_ENG_R_NO_EC_GROUP);
        return 0;
    }
    if (buf == nullptr || len == 0 || len % 2 != 0) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_BUF, VL_ENG_R_WRONG_KEY);
        return 0;
    }
    std::size_t half = len / 2;
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr x(BN_lebin2bn(buf, static_cast<int>(half), nullptr));
    BnPtr y(BN_lebin2bn(buf + half, static_cast<int>(half), nullptr));
    EcPointPtr point(EC_POINT_new(group));
    if (!ctx || !x || !y || !point) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_BUF, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // OpenSSL refuses coordinates that are not on the group's curve, so a failure here is reported
    // as a wrong key.
    if (!EC_POINT_set_affine_coordinates(group, point.get(), x.get(), y.get(), ctx.get())) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_BUF, VL_ENG_R_WRONG_KEY);
        return 0;
    }
    // The key stores its own copy of the point, so the local one can be freed on return.
    if (!EC_KEY_set_public_key(key, point.get())) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_BUF, ERR_R_EC_LIB);
        return 0;
    }
    return 1;
}

int vl_eng_set_ossl_pub_key_from_crypt(EC_KEY *key, vl_crypt_ec_key *crypt_key) {
    std::size_t len = 0;
    int rc = vl_crypt_ec_get_public_key(crypt_key, nullptr, &len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    vl_eng_buffer buf(len);
    if (!buf) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    rc = vl_crypt_ec_get_public_key(crypt_key, buf.data(), &len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    // The inner call has already pushed the precise reason; this entry adds the caller's context
    // on top.
    if (!vl_eng_set_ossl_pub_key_from_buf(key, buf.data(), len)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SET_OSSL_PUB_KEY_FROM_CRYPT, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}
