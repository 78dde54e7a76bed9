// GOST R 34.10 curve parameter sets: the tables, the OpenSSL group built from
// them and the software library's curve id of each set.
#pragma once

#include <cstddef>

#include <openssl/ec.h>

struct vl_eng_paramset_list {
    const int *nids;
    std::size_t count;
};

// Parameter sets allowed for each key algorithm's "paramset" names.
vl_eng_paramset_list vl_eng_paramsets_2001();
vl_eng_paramset_list vl_eng_paramsets_2012_256();
vl_eng_paramset_list vl_eng_paramsets_2012_512();
bool vl_eng_paramset_in(vl_eng_paramset_list list, int nid);

// Sets the group of `nid` on the key (curve name = nid); 1 or 0.
int vl_eng_fill_gost_ec_params(EC_KEY *key, int nid);

// The software library's curve id for a parameter set (CryptoPro A for unknown ones).
int vl_eng_crypt_curve_id(int paramset_nid);

// Public-key buffer size (x || y) of a parameter set: 64, 128, or 0 when unknown.
std::size_t vl_eng_paramset_pub_size(int paramset_nid);
