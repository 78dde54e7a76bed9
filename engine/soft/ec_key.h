// Software GOST R 34.10 keys: the key material lives in the software library.
#pragma once

#include <openssl/ec.h>

#include "engine/ec_key.h"

class vl_eng_soft_ec_key : public vl_eng_ec_key {
public:
    int sign(const unsigned char *dgst, std::size_t dgst_len, unsigned char *sig, std::size_t *sig_len) override;
    int derive(const vl_eng_derive_data &data, unsigned char *out, std::size_t out_len) override;
    int generate() override;
    int set_private_key(const BIGNUM *priv) override;

private:
    friend EC_KEY *vl_eng_new_soft_ec_key(int alg_nid, int paramset_nid);
    vl_eng_soft_ec_key() = default;
};

// A new EC_KEY bound to a new software key of the algorithm on the parameter
// set (group set, no key material yet), or nullptr.
EC_KEY *vl_eng_new_soft_ec_key(int alg_nid, int paramset_nid);
