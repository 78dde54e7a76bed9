// The crypter of the GOST R 34.12-2015 ciphers, Magma and Kuznyechik: no
// controls and no ASN.1 parameters of their own.
#pragma once

#include <openssl/evp.h>

class vl_eng_crypter;

// A crypter for the context's cipher, or nullptr after an error entry.
vl_eng_crypter *vl_eng_new_gost3412_crypter(EVP_CIPHER_CTX *ctx);
