// The token dealer: one complete cryptographic operation on a token (sign,
// derive, digest, random) under the session lock. An empty dealer is null.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/ec_key.h"
#include "engine/p11/gost_key.h"
#include "engine/p11/secret_key.h"

class vl_eng_p11_dealer {
public:
    // A dealer holding its own reference on `session`; nullptr on failure.
    static std::unique_ptr<vl_eng_p11_dealer> create(vl_eng_p11_session *session);
    ~vl_eng_p11_dealer();  // drops the reference
    vl_eng_p11_dealer(const vl_eng_p11_dealer &) = delete;
    vl_eng_p11_dealer &operator=(const vl_eng_p11_dealer &) = delete;

    std::unique_ptr<vl_eng_p11_dealer> clone() const { return create(session_); }
    int random(unsigned char *buf, std::size_t len);
    // The digest as OpenSSL gives it; the signature comes back in OpenSSL's
    // order (the token's own). `sig_len` is the buffer's size in, the
    // signature's length out.
    int sign(const vl_eng_p11_gost_private_key &key, const unsigned char *dgst, std::size_t dgst_len,
             unsigned char *sig, std::size_t *sig_len);
    // VKO on the token; the agreed key is a session object the caller destroys.
    std::unique_ptr<vl_eng_p11_secret_key> derive(const vl_eng_p11_gost_private_key &key,
                                                  const vl_eng_derive_data &data);
    int digest(int md_nid, const unsigned char *data, std::size_t len, unsigned char *out, std::size_t *out_len);

private:
    explicit vl_eng_p11_dealer(vl_eng_p11_session *session) : session_(session) { session_->add_ref(); }
    vl_eng_p11_session *session_;
};

// The mechanism parameter of CKM_GOSTR3410_12_DERIVE: CKD_NULL, the peer
// length, the peer key, the UKM length and the UKM, each length and the KDF
// as a 32-bit little-endian field.
std::size_t vl_eng_p11_pack_2012_derive_params(const vl_eng_derive_data &data, unsigned char *out,
                                               std::size_t out_size);
