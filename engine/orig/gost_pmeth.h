// Public-key methods of the GOST signature algorithms (811, 979, 980) and of
// the GOST MAC algorithms (815, 976, 1017, 1192).
#pragma once

#include <openssl/evp.h>

// A new method for `nid` with flags 0, or nullptr.
EVP_PKEY_METHOD *vl_eng_new_pkey_method(int nid);
