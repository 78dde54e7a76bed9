// Private-key operations of the GOST signature public-key methods: sign,
// verify and derive through the key object of the context's key.
#pragma once

#include <cstddef>

#include <openssl/evp.h>

// Context data of a GOST R 34.10 public-key context.
struct vl_eng_pmeth_data {
    int sign_param_nid;          // curve parameter set, 0 = not set
    const EVP_MD *md;            // set with the digest control
    unsigned char *shared_ukm;   // 8 bytes set with the set-IV control, or null
    int peer_key_used;
};

int vl_eng_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, std::size_t *siglen, const unsigned char *tbs,
                std::size_t tbslen);
int vl_eng_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, std::size_t siglen, const unsigned char *tbs,
                  std::size_t tbslen);
int vl_eng_derive(EVP_PKEY_CTX *ctx, unsigned char *key, std::size_t *keylen);
// Key transport: opens a GostR3410-KeyTransport and writes the 32-byte content key.
int vl_eng_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, std::size_t *outlen, const unsigned char *in,
                   std::size_t inlen);
