// vl_eng_p11_key_pair_wrap: a token key pair as an EVP_PKEY.
#include <openssl/engine.h>

#include "engine/ec.h"
#include "engine/err.h"
#include "engine/hard/ec_key.h"
#include "engine/vl_engine.h"
#include "engine/vl_engine_p11.h"

// Binds the token pair to a new EC_KEY first, because only the bound object knows the algorithm
// under which the EVP_PKEY has to be typed. The caller owns the result; each failure path frees
// what was made so far and returns nullptr.
EVP_PKEY *vl_eng_p11_key_pair_wrap(vl_eng_p11_session *session, CK_OBJECT_HANDLE private_key,
                                   CK_OBJECT_HANDLE public_key) {
    if (session == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_NEW_P11_EVP_PKEY, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    EC_KEY *key = vl_eng_new_ec_key();
    if (key == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_NEW_P11_EVP_PKEY, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (!vl_eng_hard_ec_key::create(key, session, private_key, public_key)) {
        EC_KEY_free(key);
        return nullptr;
    }
    vl_eng_ec_key *object = vl_eng_get0_ec_key(key);
    int alg = object != nullptr ? object->algorithm() : NID_undef;
    // The EVP_PKEY only works as ours when OpenSSL takes our ASN.1 method for it.
    ENGINE *provider = nullptr;
    // When an engine supplies the method, this returns a functional reference to it in provider,
    // which every path below has to give back with ENGINE_finish.
    EVP_PKEY_asn1_find(&provider, alg);
    if (provider == nullptr || provider != vl_eng_get0_engine()) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_NEW_P11_EVP_PKEY, VL_ENG_R_ENGINE_NOT_DEFAULT);
        if (provider != nullptr) ENGINE_finish(provider);
        EC_KEY_free(key);
        return nullptr;
    }
    EVP_PKEY *pkey = EVP_PKEY_new();
    // The EVP_PKEY takes over the EC_KEY only when the assignment succeeds, so on failure both are
    // freed separately.
    if (pkey == nullptr || !EVP_PKEY_assign(pkey, alg, key)) {
        EVP_PKEY_free(pkey);
        ENGINE_finish(provider);
        EC_KEY_free(key);
        return nullptr;
    }
    ENGINE_finish(provider);
    return pkey;
}
