// The crypter of the GOST 28147-89 ciphers (gost89, gost89-cnt, gost89-cnt-12,
// gost89-cbc, gost89-ecb): S-boxes by cipher parameter set, CryptoPro key
// meshing set by control 0x20, and the RFC 4357 cipher parameters in ASN.1.
#pragma once

#include <openssl/evp.h>

class vl_eng_crypter;

// The control command that sets key meshing: 0 off, 1024 (or not set) on.
inline constexpr int kVlEngCtrlKeyMeshing = 0x20;

// True for the five GOST 28147-89 cipher NIDs.
bool vl_eng_is_gost89_cipher(int nid);

// A crypter for the context's cipher, or nullptr after an error entry.
vl_eng_crypter *vl_eng_new_gost89_crypter(EVP_CIPHER_CTX *ctx);
