// Conversions between OpenSSL points and the little-endian x || y buffers of
// the software library.
#pragma once

#include <cstddef>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "vlcrypt/vl_crypt.h"

// The key's public point as x || y, each little-endian and padded to half the
// buffer (64 or 128 bytes). A null buffer stores the size only.
int vl_eng_public_key_to_buf(const EC_KEY *key, unsigned char *buf, std::size_t *len);

// Sets the key's public point from an x || y buffer.
int vl_eng_set_ossl_pub_key_from_buf(EC_KEY *key, const unsigned char *buf, std::size_t len);

// Sets the key's public point from the library key's public point.
int vl_eng_set_ossl_pub_key_from_crypt(EC_KEY *key, vl_crypt_ec_key *crypt_key);
