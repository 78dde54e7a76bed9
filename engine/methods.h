// The engine's public-key methods and public-key ASN.1 methods, one per NID of
// its list, made at init and freed at finish.
#pragma once

#include <openssl/engine.h>
#include <openssl/evp.h>

// NIDs served, in the order OpenSSL is told; magma-mac only where known.
int vl_eng_pkey_nids(const int **nids);

// ENGINE callbacks: with a null method pointer they give the NID list and its
// length; otherwise the method for `nid` (null before init) and 1, or 0.
int vl_eng_pkey_meths(ENGINE *e, EVP_PKEY_METHOD **pmeth, const int **nids, int nid);
int vl_eng_pkey_asn1_meths(ENGINE *e, EVP_PKEY_ASN1_METHOD **ameth, const int **nids, int nid);

// Made by init (all or nothing), freed by finish.
int vl_eng_create_methods();
void vl_eng_free_methods();
