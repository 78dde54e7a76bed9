// Key transport encryption (RFC 4490 GostR3410-KeyTransport): a 32-byte
// content key wrapped for the context's key under a VKO-agreed KEK.
#pragma once

#include <cstddef>

#include <openssl/evp.h>

int vl_eng_gost_encrypt_init(EVP_PKEY_CTX *ctx);
// With a null `out` only the length is given (no random bytes, no key made).
int vl_eng_gost_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, std::size_t *out_len, const unsigned char *key,
                        std::size_t key_len);
