// The engine's cipher object: the state of one EVP_CIPHER_CTX of the
// engine's ciphers, kept in that context's cipher data. The GOST 28147-89
// form is in gost89_crypter.h, the Magma and Kuznyechik form in
// gost3412_crypter.h.
//
// The key given at init is kept in OpenSSL's secure heap until the software
// library's cipher context is made from it at the first update ("prepared"),
// then wiped and freed: the context's key schedule fixes the key, IV,
// direction and mode parameters from then on. A new key replaces them all;
// a new IV or direction without a new key, or a change of a mode parameter,
// after the first update is refused, so no setting is ever dropped silently.
#pragma once

#include <cstddef>

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include "vlcrypt/vl_crypt.h"

class vl_eng_crypter {
public:
    // Destroy: wipes and frees the raw key or the library's context.
    virtual ~vl_eng_crypter();
    vl_eng_crypter(const vl_eng_crypter &) = delete;
    vl_eng_crypter &operator=(const vl_eng_crypter &) = delete;

    // A copy for `dst` that continues the same key stream; nullptr after an
    // error entry.
    vl_eng_crypter *clone(EVP_CIPHER_CTX *dst) const;
    // `key` and `iv` may each be null; `encrypting` is the context's direction.
    int init(const unsigned char *key, const unsigned char *iv, bool encrypting);
    int update(unsigned char *out, const unsigned char *in, std::size_t len);
    // OpenSSL's ctrl convention: 1 done, 0 failed, -1 not supported.
    virtual int ctrl(int cmd, int arg, void *ptr) = 0;
    // The cipher's AlgorithmIdentifier parameters and back.
    virtual int param_to_asn1(ASN1_TYPE *params) = 0;
    virtual int asn1_to_param(ASN1_TYPE *params) = 0;
    // The software library's cipher type and mode parameters at preparation.
    virtual int library_cipher_type() const = 0;
    virtual vl_crypt_cipher_params mode_params() const = 0;

protected:
    explicit vl_eng_crypter(EVP_CIPHER_CTX *owner);
    // A new crypter of the same kind and settings for `dst`, without key or state.
    virtual vl_eng_crypter *make_empty(EVP_CIPHER_CTX *dst) const = 0;
    // Checks of the mode parameters before the library sees them; 1 or 0
    // after an error entry.
    virtual int check_mode_params() const { return 1; }

    // Mode (EVP's, with OFB given as `ofb_mode`), the working IV and its
    // length; no re-keying, segment size and AAD left for the caller.
    vl_crypt_cipher_params common_params(int ofb_mode) const;

    bool prepared() const { return cipher_ != nullptr; }
    EVP_CIPHER_CTX *owner() const { return owner_; }
    int iv_length() const;
    unsigned char *working_iv() const;

private:
    int set1_key(const unsigned char *key);
    int prepare();
    void drop_prepared();

    EVP_CIPHER_CTX *owner_;
    std::size_t key_len_;           // the cipher's
    unsigned char *key_ = nullptr;  // secure heap, key_len_ bytes; only until prepared
    vl_crypt_cipher_ctx *cipher_ = nullptr;
    bool encrypting_ = false;  // the direction the library's context was made for
};

// A new crypter for the context's cipher NID, or nullptr after an error entry.
vl_eng_crypter *vl_eng_new_crypter(EVP_CIPHER_CTX *ctx);
