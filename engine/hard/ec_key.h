// GOST R 34.10 key pairs on a token: the public point is kept in software
// (verification never reaches the token), signing and derivation run on the
// token through the key's dealer.
#pragma once

#include <memory>

#include <openssl/ec.h>

#include "engine/ec_key.h"
#include "engine/p11/dealer.h"
#include "engine/p11/gost_key.h"

class vl_eng_hard_ec_key : public vl_eng_ec_key {
public:
    // Binds a new token key to `key` (a fresh EC_KEY of the engine): the
    // algorithm, curve and public point come from the token. `private_handle`
    // 0 makes a key pair without private operations. 1 or 0.
    static int create(EC_KEY *key, vl_eng_p11_session *session, CK_OBJECT_HANDLE private_handle,
                      CK_OBJECT_HANDLE public_handle);

    int sign(const unsigned char *dgst, std::size_t dgst_len, unsigned char *sig, std::size_t *sig_len) override;
    int derive(const vl_eng_derive_data &data, unsigned char *out, std::size_t out_len) override;

private:
    vl_eng_hard_ec_key() = default;
    std::unique_ptr<vl_eng_p11_dealer> dealer_;
    std::unique_ptr<vl_eng_p11_gost_private_key> private_key_;  // null: no private part
};
