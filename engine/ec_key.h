// Engine key objects: every GOST R 34.10 key behind an EC_KEY of the engine,
// held in the software library's form beside OpenSSL's. The software key is
// in soft/ec_key.h; the token key builds on the same base.
#pragma once

#include <cstddef>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "vlcrypt/vl_crypt.h"

// Input of a derivation: the peer's public key (x || y, little-endian) and the UKM.
struct vl_eng_derive_data {
    unsigned char peer_pub[128];
    std::size_t peer_pub_len;
    unsigned char ukm[8];
};

// Input of a key-transport decryption: the agreement with the sender, the
// wrapped content key (its ukm is the agreement's UKM) and the cipher
// parameter set of the wrap.
struct vl_eng_decrypt_data {
    vl_eng_derive_data derive;
    vl_crypt_wrapped_key wrapped;
    int cipher_param_nid;
};

// The software library's cipher type for a GOST 28147-89 parameter set:
// CryptoPro A to D, anything else the TC26 Z S-boxes.
int vl_eng_cipher_type_of_paramset(int cipher_param_nid);

class vl_eng_ec_key {
public:
    // Destroy: unbinds from the EC_KEY and destroys the software-library key.
    virtual ~vl_eng_ec_key();
    vl_eng_ec_key(const vl_eng_ec_key &) = delete;
    vl_eng_ec_key &operator=(const vl_eng_ec_key &) = delete;

    int algorithm() const { return alg_nid_; }

    // Signatures on OpenSSL's side are the byte reversal of the library's r || s.
    virtual int sign(const unsigned char *dgst, std::size_t dgst_len, unsigned char *sig, std::size_t *sig_len) = 0;
    // 1 valid, 0 invalid (no error entry), -1 error.
    virtual int verify(const unsigned char *dgst, std::size_t dgst_len, const unsigned char *sig,
                       std::size_t sig_len);
    virtual int derive(const vl_eng_derive_data &data, unsigned char *out, std::size_t out_len) = 0;
    // Agrees the KEK with this key's own derive and unwraps the content key
    // into `out`; nothing of it stays in `out` when the unwrap fails.
    virtual int decrypt_cek(const vl_eng_decrypt_data &data, unsigned char *out, std::size_t out_len);
    virtual int generate();
    // Checks the point with the library, then sets it on the EC_KEY.
    virtual int set_public_key(const unsigned char *buf, std::size_t len);
    virtual int set_private_key(const BIGNUM *priv);

    EC_KEY *ec_key() const { return ec_key_; }
    vl_crypt_ec_key *crypt_key() const { return crypt_key_; }

    // Common initialisation: the library key on the parameter set's curve, the
    // OpenSSL group, and the binding into `key`; 1 or 0.
    int init(EC_KEY *key, int alg_nid, int paramset_nid);

protected:
    vl_eng_ec_key() = default;

private:
    EC_KEY *ec_key_ = nullptr;  // not owned
    vl_crypt_ec_key *crypt_key_ = nullptr;
    int alg_nid_ = 0;
};
