// Public-key ASN.1 methods of the GOST signature algorithms (811, 979, 980)
// and minimal ones of the GOST MAC algorithms (815, 976, 1017, 1192).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

// A new method for `nid`, or nullptr.
EVP_PKEY_ASN1_METHOD *vl_eng_new_asn1_method(int nid);

// The key's algorithm parameters (GOST_KEY_PARAMS) as a SEQUENCE string, or nullptr.
ASN1_STRING *vl_eng_encode_gost_algor_params(const EVP_PKEY *pkey);

// Checks the parameters of `alg` and assigns a new software key on their curve to `pkey`.
int vl_eng_decode_gost_algor_params(EVP_PKEY *pkey, const X509_ALGOR *alg);

// Size facts by key type; -1 for a type that is not a GOST R 34.10 key.
int vl_eng_gost_signature_size(int key_type);
int vl_eng_gost_private_key_size(int key_type);
int vl_eng_gost_default_md(int key_type);
