// Binding of engine key objects to OpenSSL EC_KEYs: every EC_KEY the engine
// makes carries the engine's EC key method, whose finish destroys the bound
// key object, and holds the object in an ex_data slot allocated at binding.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

class vl_eng_ec_key;

// Made at binding, freed at destroy.
int vl_eng_create_ec_key_method();
int vl_eng_destroy_ec_key_method();

// A new EC_KEY with the engine's method, or nullptr.
EC_KEY *vl_eng_new_ec_key();

int vl_eng_ec_key_bind(EC_KEY *key, vl_eng_ec_key *object);
void vl_eng_ec_key_unbind(EC_KEY *key);
bool vl_eng_ec_key_is_bound_to(const EC_KEY *key, const vl_eng_ec_key *object);

// 811, 979 or 980: the key types that hold an EC_KEY.
bool vl_eng_is_gost_key_type(int type);

// The EC_KEY of a GOST R 34.10 EVP_PKEY, or nullptr for any other key.
EC_KEY *vl_eng_pkey_get0_ec(const EVP_PKEY *pkey);

// The key object bound to `key`; nullptr after pushing "wrong key".
vl_eng_ec_key *vl_eng_get0_ec_key(const EC_KEY *key);

// The key object of an EVP_PKEY (through its EC_KEY); nullptr after pushing "wrong key".
vl_eng_ec_key *vl_eng_pkey_get0_ec_key(const EVP_PKEY *pkey);
