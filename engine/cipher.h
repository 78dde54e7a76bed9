// The engine's block ciphers (GOST 28147-89, Magma and Kuznyechik in their
// modes) as OpenSSL EVP_CIPHERs; each context's state is a crypter
// (crypter/crypter.h) in its cipher data.
#pragma once

#include <openssl/engine.h>

// Made at binding (the ciphers callback registered, names and aliases
// added), and torn down at destroy; 1 or 0.
int vl_eng_create_ciphers(ENGINE *e);
int vl_eng_destroy_ciphers(ENGINE *e);
