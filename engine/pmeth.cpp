#include "engine/pmeth.h"

#include <cstring>

#include "engine/crypto/ec.h"
#include "engine/ec.h"
#include "engine/ec_key.h"
#include "engine/err.h"
#include "engine/orig/gost_ameth.h"

namespace {

constexpr std::size_t kKekSize = 32;

}  // namespace

int vl_eng_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, std::size_t *siglen, const unsigned char *tbs,
                std::size_t tbslen) {
    if (siglen == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (pkey == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    int size = vl_eng_gost_signature_size(EVP_PKEY_get_base_id(pkey));
    if (size <= 0 || EVP_PKEY_get_base_id(pkey) == NID_id_GostR3410_94) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, VL_ENG_R_WRONG_KEY);
        return 0;
    }
    if (sig == nullptr) {
        *siglen = static_cast<std::size_t>(size);
        return 1;
    }
    if (*siglen < static_cast<std::size_t>(size)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_SIGN, VL_ENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    *siglen = static_cast<std::size_t>(size);
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    return object != nullptr && object->sign(tbs, tbslen, sig, siglen);
}

int vl_eng_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, std::size_t siglen, const unsigned char *tbs,
                  std::size_t tbslen) {
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (pkey == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_VERIFY, VL_ENG_R_WRONG_CONTEXT);
        return -1;
    }
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    if (object == nullptr) return -1;
    return object->verify(tbs, tbslen, sig, siglen);
}

int vl_eng_derive(EVP_PKEY_CTX *ctx, unsigned char *key, std::size_t *keylen) {
    auto *data = static_cast<vl_eng_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx));
    if (data == nullptr || data->shared_ukm == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, VL_ENG_R_UKM_NOT_SET);
        return 0;
    }
    if (keylen == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    if (key == nullptr) {
        *keylen = kKekSize;
        return 1;
    }
    if (*keylen < kKekSize) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, VL_ENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    *keylen = kKekSize;
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(EVP_PKEY_CTX_get0_pkey(ctx));
    if (object == nullptr) return 0;
    EVP_PKEY *peer = EVP_PKEY_CTX_get0_peerkey(ctx);
    if (peer == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, VL_ENG_R_NO_PEER_KEY);
        return 0;
    }
    vl_eng_derive_data record{};
    std::memcpy(record.ukm, data->shared_ukm, sizeof(record.ukm));
    record.peer_pub_len = sizeof(record.peer_pub);
    if (!vl_eng_public_key_to_buf(vl_eng_pkey_get0_ec(peer), record.peer_pub, &record.peer_pub_len)) return 0;
    if (!object->derive(record, key, kKekSize)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DERIVE, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}
