/*
 * Builds key objects backed by a token and runs their private operations. Creation reads the key
 * objects from the token, binds a new object to the EC_KEY and gives it a dealer for the session.
 * Signing and derivation later pass the stored private key to that dealer, and both fail for a
 * pair made without a private handle.
 */
#include "engine/hard/ec_key.h"

#include <cstring>
#include <new>

#include "engine/err.h"

// The token is read before anything is bound, so a failure up to init leaves the EC_KEY untouched.
// The public key is required even when a private handle is given.
int vl_eng_hard_ec_key::create(EC_KEY *key, vl_eng_p11_session *session, CK_OBJECT_HANDLE private_handle,
                               CK_OBJECT_HANDLE public_handle) {
    std::unique_ptr<vl_eng_p11_gost_private_key> private_key;
    if (private_handle != 0) {
        private_key = vl_eng_p11_gost_private_key::create(session, private_handle);
        if (!private_key) return 0;
    }
    std::unique_ptr<vl_eng_p11_gost_public_key> public_key = vl_eng_p11_gost_public_key::create(session, public_handle);
    if (!public_key) return 0;
    const vl_eng_p11_gost_key &described = private_key ? static_cast<const vl_eng_p11_gost_key &>(*private_key)
                                                       : static_cast<const vl_eng_p11_gost_key &>(*public_key);
    std::unique_ptr<vl_eng_hard_ec_key> object(new (std::nothrow) vl_eng_hard_ec_key());
    if (!object) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_NEW_P11_EVP_PKEY, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!object->init(key, described.algorithm(), described.paramset())) return 0;
    // From here destroying the object unbinds it again.
    if (!object->set_public_key(public_key->value().data(), public_key->value().size())) return 0;
    object->dealer_ = vl_eng_p11_dealer::create(session);
    if (!object->dealer_) return 0;
    object->private_key_ = std::move(private_key);
    object.release();  // owned by the EC_KEY from now on
    return 1;
}

int vl_eng_hard_ec_key::sign(const unsigned char *dgst, std::size_t dgst_len, unsigned char *sig,
                             std::size_t *sig_len) {
    if (!private_key_) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_P11_DEALER_SIGN, VL_ENG_R_COULD_NOT_FIND_PRIVATE_KEY);
        return 0;
    }
    return dealer_->sign(*private_key_, dgst, dgst_len, sig, sig_len);
}

int vl_eng_hard_ec_key::derive(const vl_eng_derive_data &data, unsigned char *out, std::size_t out_len) {
    if (!private_key_) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_HARD_EC_KEY_DERIVE, VL_ENG_R_COULD_NOT_FIND_PRIVATE_KEY);
        return 0;
    }
    std::unique_ptr<vl_eng_p11_secret_key> secret = dealer_->derive(*private_key_, data);
    if (!secret) return 0;
    bool copied = false;
    {
        vl_eng_p11_bytes value = secret->value();  // cleansed when it goes
        // The length must match exactly: a 64-byte value is refused for a 32-byte request rather
        // than cut.
        if (value && value.size() != out_len) {
            VL_ENG_ERR(VL_ENG_F_VL_ENG_HARD_EC_KEY_DERIVE, VL_ENG_R_WRONG_KEK_LEN);
        } else if (value) {
            std::memcpy(out, value.data(), out_len);
            copied = true;
        }
    }
    // The agreed key must not stay on the token, whatever happened above.
    int destroyed = secret->destroy_on_token();
    // A secret that could not be removed from the token fails the whole call, so the copy already
    // written to out is wiped too.
    if (copied && !destroyed) OPENSSL_cleanse(out, out_len);
    return copied && destroyed;
}
