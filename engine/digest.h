// The engine's digests (GOST R 34.11-94 and -2012) and MAC digests (GOST
// 28147-89 MAC and OMAC over Magma and Kuznyechik) as OpenSSL EVP_MDs.
#pragma once

#include <openssl/engine.h>

// Made at binding (the digests callback registered, names added), and torn down at destroy.
int vl_eng_create_digests(ENGINE *e);
int vl_eng_destroy_digests(ENGINE *e);
