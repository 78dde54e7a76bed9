/*
 * Carries one cipher context from key to data. init only records the key and IV; the first update
 * calls prepare, which asks the derived class for the cipher type and mode parameters, builds the
 * library's context and gives up the raw key. Between calls at most one of key_ and cipher_ is
 * set, and which one it is tells whether settings can still change.
 */
#include "engine/crypter/crypter.h"

#include <cstring>

#include <openssl/crypto.h>

#include "engine/crypter/gost3412_crypter.h"
#include "engine/crypter/gost89_crypter.h"
#include "engine/engine.h"
#include "engine/err.h"

// The owner must already have its cipher set, since the key length is read once here and later
// sizes both the allocation and the wiping of the key. The owner is borrowed, not freed.
vl_eng_crypter::vl_eng_crypter(EVP_CIPHER_CTX *owner)
    : owner_(owner), key_len_(static_cast<std::size_t>(EVP_CIPHER_CTX_key_length(owner))) {}

vl_eng_crypter::~vl_eng_crypter() {
    drop_prepared();
    if (key_ != nullptr) OPENSSL_secure_clear_free(key_, key_len_);
}

int vl_eng_crypter::iv_length() const { return EVP_CIPHER_CTX_iv_length(owner_); }

unsigned char *vl_eng_crypter::working_iv() const { return EVP_CIPHER_CTX_iv_noconst(owner_); }

// An EVP mode that is not ECB, CBC, CFB or CTR becomes `ofb_mode`: the same EVP OFB mode gives CNT
// when the GOST 28147-89 crypter passes that, and true OFB for the other ciphers.
vl_crypt_cipher_params vl_eng_crypter::common_params(int ofb_mode) const {
    vl_crypt_cipher_params p{};
    switch (EVP_CIPHER_CTX_mode(owner_)) {
    case EVP_CIPH_ECB_MODE: p.mode = VL_CRYPT_MODE_ECB; break;
    case EVP_CIPH_CBC_MODE: p.mode = VL_CRYPT_MODE_CBC; break;
    case EVP_CIPH_CFB_MODE: p.mode = VL_CRYPT_MODE_CFB; break;
    case EVP_CIPH_CTR_MODE: p.mode = VL_CRYPT_MODE_CTR; break;
    default: p.mode = static_cast<uint32_t>(ofb_mode); break;
    }
    // Points into the owner's own IV buffer, so the result is meant for immediate use while the
    // owner lives.
    p.iv = working_iv();
    p.iv_len = static_cast<uint32_t>(iv_length());
    return p;
}

// The library's destroy does not overwrite, so its key schedule is wiped first.
void vl_eng_crypter::drop_prepared() {
    if (cipher_ == nullptr) return;
    vl_crypt_cipher_clear(cipher_);
    vl_crypt_cipher_destroy(cipher_);
    cipher_ = nullptr;
}

int vl_eng_crypter::set1_key(const unsigned char *key) {
    const std::size_t len = key_len_;
    // A key set again before the first update overwrites the existing buffer; the length cannot
    // have changed.
    if (key_ == nullptr) {
        key_ = static_cast<unsigned char *>(OPENSSL_secure_malloc(len));
        if (key_ == nullptr) {
            VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_SET1_KEY, ERR_R_MALLOC_FAILURE);
            return 0;
        }
    }
    std::memcpy(key_, key, len);
    return 1;
}

int vl_eng_crypter::init(const unsigned char *key, const unsigned char *iv, bool encrypting) {
    const int iv_len = iv_length();
    // With a zero IV length, as in ECB, a given IV is ignored and does not count as a new chain,
    // so it cannot cause the refusal below.
    const bool new_iv = iv != nullptr && iv_len > 0;
    if (key != nullptr) {
        // Dropped before the new key is stored: if storing fails, neither key nor cipher is left
        // and the next update is refused instead of running on under the old key.
        drop_prepared();
        if (!set1_key(key)) return 0;
    } else if (prepared() && (encrypting != encrypting_ || new_iv)) {
        // The raw key went once the key schedule was made: turning a running
        // context around or starting a new chain needs the key again.
        VL_ENG_ERR(VL_ENG_F_CIPHER_INIT, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    // memmove, since the caller may pass the context's own IV buffer.
    if (new_iv) std::memmove(working_iv(), iv, static_cast<std::size_t>(iv_len));
    return 1;
}

// On failure key_ is kept, so a later update can try again. It is freed only after the library has
// accepted it.
int vl_eng_crypter::prepare() {
    if (key_ == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_PREPARE_CIPHER, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    if (!check_mode_params()) return 0;
    vl_crypt_ctx *crypt = vl_eng_get0_crypt();
    if (crypt == nullptr) return 0;
    // Read at this moment, so controls and ASN.1 parameters applied after init but before the
    // first data still take effect.
    const vl_crypt_cipher_params params = mode_params();
    const bool encrypting = EVP_CIPHER_CTX_encrypting(owner_) != 0;
    vl_crypt_cipher_ctx *made = nullptr;
    int rc = vl_crypt_cipher_create(crypt, library_cipher_type(), &made);
    if (rc == VL_CRYPT_OK) {
        rc = encrypting ? vl_crypt_cipher_encrypt_init(made, key_, key_len_, &params)
                        : vl_crypt_cipher_decrypt_init(made, key_, key_len_, &params);
        if (rc != VL_CRYPT_OK) vl_crypt_cipher_destroy(made);  // a failed init has wiped the key
    }
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_PREPARE_CIPHER, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    cipher_ = made;
    encrypting_ = encrypting;
    // The key schedule holds what the context needs from now on.
    OPENSSL_secure_clear_free(key_, key_len_);
    // Null tells clone that there is no raw key to copy, and makes set1_key allocate a new buffer
    // on the next re-keying.
    key_ = nullptr;
    return 1;
}

// Example of the direction check: a context running as encrypting gets an init for decryption
// without a key. init refuses, but OpenSSL has already changed the context's direction, so it no
// longer equals encrypting_ and the data is refused too.
int vl_eng_crypter::update(unsigned char *out, const unsigned char *in, std::size_t len) {
    if (!prepared()) {
        if (!prepare()) return 0;
    } else if ((EVP_CIPHER_CTX_encrypting(owner_) != 0) != encrypting_) {
        // The context's direction changed under a refused init.
        VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_CIPHER_UPDATE, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    int rc;
    // Only identical pointers count as in place; other buffers go to the two-buffer calls.
    if (out == in)
        rc = encrypting_ ? vl_crypt_cipher_encrypt_in_place(cipher_, out, len)
                         : vl_crypt_cipher_decrypt_in_place(cipher_, out, len);
    else
        rc = encrypting_ ? vl_crypt_cipher_encrypt(cipher_, in, out, len) : vl_crypt_cipher_decrypt(cipher_, in, out, len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_CIPHER_UPDATE, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    return 1;
}

// The IV is not copied here because OpenSSL has already copied the context that holds it. What
// remains is the raw key or the prepared cipher, whichever the source has.
vl_eng_crypter *vl_eng_crypter::clone(EVP_CIPHER_CTX *dst) const {
    vl_eng_crypter *copy = make_empty(dst);
    if (copy == nullptr) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_CLONE, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // Only an unprepared crypter still holds its raw key.
    if (key_ != nullptr && !copy->set1_key(key_)) {
        delete copy;
        return nullptr;
    }
    if (cipher_ != nullptr) {
        int rc = vl_crypt_cipher_dup(cipher_, &copy->cipher_);
        if (rc != VL_CRYPT_OK) {
            // Whatever the failed call left there must not reach the destructor, which would wipe
            // and destroy it.
            copy->cipher_ = nullptr;
            delete copy;
            VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_CLONE, vl_eng_reason_from_crypt(rc));
            return nullptr;
        }
        copy->encrypting_ = encrypting_;
    }
    return copy;
}

// Any NID that is not GOST 28147-89 is taken as Magma or Kuznyechik, so a new cipher family needs
// its own branch here.
vl_eng_crypter *vl_eng_new_crypter(EVP_CIPHER_CTX *ctx) {
    const int nid = EVP_CIPHER_CTX_nid(ctx);
    return vl_eng_is_gost89_cipher(nid) ? vl_eng_new_gost89_crypter(ctx) : vl_eng_new_gost3412_crypter(ctx);
}
