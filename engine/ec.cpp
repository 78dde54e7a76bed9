/*
 * Ties engine key objects to OpenSSL EC_KEYs through one ex_data slot and one custom
 * EC_KEY_METHOD, both held in static variables. The slot and method must be created before keys
 * are made and destroyed after the last of them is freed. A key from vl_eng_new_ec_key starts
 * unbound; once an object is bound, freeing the EC_KEY deletes it through the method's finish
 * callback. The lookups go from an EVP_PKEY to its EC_KEY and on to the bound object.
 */
#include "engine/ec.h"

#include "engine/ec_key.h"
#include "engine/err.h"

namespace {

EC_KEY_METHOD *keyMethod = nullptr;
// -1 means that no slot is allocated; the binding and lookup functions test for it before touching
// ex_data.
int objectIndex = -1;

// OpenSSL runs this before it releases the key's ex_data, so the slot can still be read. An
// unbound key gives null, and deleting null does nothing.
void finishKey(EC_KEY *key) {
    auto *object = static_cast<vl_eng_ec_key *>(EC_KEY_get_ex_data(key, objectIndex));
    delete object;  // unbinds itself
}

// A copied EC_KEY must not share the key object (it would be destroyed twice):
// the copy starts unbound.
int dupObject(CRYPTO_EX_DATA *, const CRYPTO_EX_DATA *, void **from_d, int, long, void *) {
    *from_d = nullptr;
    return 1;
}

}  // namespace

int vl_eng_create_ec_key_method() {
    objectIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, dupObject, nullptr);
    if (objectIndex < 0) {
        VL_ENG_ERR(VL_ENG_F_ENGINE_BIND, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // Made from null, the method starts empty and gets only the finish callback, so it supplies no
    // signing or key generation through the EC_KEY.
    keyMethod = EC_KEY_METHOD_new(nullptr);
    if (keyMethod == nullptr) {
        CRYPTO_free_ex_index(CRYPTO_EX_INDEX_EC_KEY, objectIndex);
        objectIndex = -1;
        VL_ENG_ERR(VL_ENG_F_ENGINE_BIND, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    EC_KEY_METHOD_set_init(keyMethod, nullptr, finishKey, nullptr, nullptr, nullptr, nullptr);
    return 1;
}

// Both variables are reset, so a second call does nothing and returns 1.
int vl_eng_destroy_ec_key_method() {
    EC_KEY_METHOD_free(keyMethod);
    keyMethod = nullptr;
    int ok = 1;
    if (objectIndex >= 0) ok = CRYPTO_free_ex_index(CRYPTO_EX_INDEX_EC_KEY, objectIndex);
    objectIndex = -1;
    return ok;
}

EC_KEY *vl_eng_new_ec_key() {
    EC_KEY *key = EC_KEY_new();
    if (key == nullptr) return nullptr;
    if (keyMethod == nullptr || !EC_KEY_set_method(key, keyMethod)) {
        EC_KEY_free(key);
        return nullptr;
    }
    return key;
}

// After success the EC_KEY owns the object and deletes it when freed.
int vl_eng_ec_key_bind(EC_KEY *key, vl_eng_ec_key *object) {
    return objectIndex >= 0 && EC_KEY_set_ex_data(key, objectIndex, object);
}

// With the slot empty, finishKey finds nothing to delete, so an object destroyed before its EC_KEY
// is not deleted again.
void vl_eng_ec_key_unbind(EC_KEY *key) {
    if (objectIndex >= 0) EC_KEY_set_ex_data(key, objectIndex, nullptr);
}

bool vl_eng_ec_key_is_bound_to(const EC_KEY *key, const vl_eng_ec_key *object) {
    return key != nullptr && objectIndex >= 0 && EC_KEY_get_ex_data(key, objectIndex) == object;
}

vl_eng_ec_key *vl_eng_get0_ec_key(const EC_KEY *key) {
    // A null key, a missing slot and an unbound key all end in the same "wrong key" entry.
    void *object = key != nullptr && objectIndex >= 0 ? EC_KEY_get_ex_data(key, objectIndex) : nullptr;
    if (object == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_GET0_EC_KEY, VL_ENG_R_WRONG_KEY);
        return nullptr;
    }
    return static_cast<vl_eng_ec_key *>(object);
}

bool vl_eng_is_gost_key_type(int type) {
    return type == NID_id_GostR3410_2001 || type == NID_id_GostR3410_2012_256 || type == NID_id_GostR3410_2012_512;
}

// Only GOST R 34.10 keys hold an EC_KEY; a MAC key holds something else.
EC_KEY *vl_eng_pkey_get0_ec(const EVP_PKEY *pkey) {
    if (pkey == nullptr || !vl_eng_is_gost_key_type(EVP_PKEY_get_base_id(pkey))) return nullptr;
    return static_cast<EC_KEY *>(EVP_PKEY_get0(pkey));
}

vl_eng_ec_key *vl_eng_pkey_get0_ec_key(const EVP_PKEY *pkey) {
    const EC_KEY *key = vl_eng_pkey_get0_ec(pkey);
    if (key == nullptr) {
        VL_ENG_ERR(VL_ENG_F_GET0_EC_KEY, VL_ENG_R_WRONG_KEY);
        return nullptr;
    }
    return vl_eng_get0_ec_key(key);
}
