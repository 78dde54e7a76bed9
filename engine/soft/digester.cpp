/*
 * Wraps a hash object of the software library in the digester interface and turns its return codes
 * into engine error entries. The factory creates and initialises the hash, then passes it to a
 * SoftDigester, which destroys it at the end of its life. Data then flows through update to final,
 * and clone gives a second digester with a hash of its own.
 */
#include "engine/soft/digester.h"

#include <new>

#include <openssl/obj_mac.h>

#include "engine/engine.h"
#include "engine/err.h"
#include "vlcrypt/vl_crypt.h"

namespace {

// NIDs other than the two named fall to 256-bit Streebog, so a further digest needs its own case.
int hashTypeOf(int md_nid) {
    switch (md_nid) {
    case NID_id_GostR3411_94: return VL_CRYPT_HASH_GOST94;
    case NID_id_GostR3411_2012_512: return VL_CRYPT_HASH_STREEBOG512;
    default: return VL_CRYPT_HASH_STREEBOG256;
    }
}

class SoftDigester : public vl_eng_digester {
public:
    // Takes ownership of the hash; the caller must not destroy it afterwards.
    explicit SoftDigester(vl_crypt_hash_obj *hash) : hash_(hash) {}
    ~SoftDigester() override { vl_crypt_hash_destroy(hash_); }

    vl_eng_digester *clone() const override {
        vl_crypt_hash_obj *copy = nullptr;
        int rc = vl_crypt_hash_dup(hash_, &copy);
        if (rc != VL_CRYPT_OK) {
            VL_ENG_ERR(VL_ENG_F_SOFT_DIGESTER_CONSTRUCTOR, vl_eng_reason_from_crypt(rc));
            return nullptr;
        }
        auto *digester = new (std::nothrow) SoftDigester(copy);
        if (digester == nullptr) {
            // No digester took the copy over, so it has to be destroyed here.
            vl_crypt_hash_destroy(copy);
            VL_ENG_ERR(VL_ENG_F_SOFT_DIGESTER_CONSTRUCTOR, ERR_R_MALLOC_FAILURE);
        }
        return digester;
    }

    int update(const void *data, std::size_t len) override {
        vl_crypt_hash_update(hash_, static_cast<const unsigned char *>(data), len);
        return 1;
    }

    int final(unsigned char *out, std::size_t len) override {
        // The library gets the address of the local length, so any change it makes to it does not
        // reach the caller.
        int rc = vl_crypt_hash_final(hash_, out, &len);
        if (rc != VL_CRYPT_OK) {
            VL_ENG_ERR(VL_ENG_F_SOFT_DIGESTER_FINAL, vl_eng_reason_from_crypt(rc));
            return 0;
        }
        return 1;
    }

private:
    vl_crypt_hash_obj *hash_;
};

}  // namespace

vl_eng_digester *vl_eng_new_soft_digester(int md_nid) {
    vl_crypt_ctx *ctx = vl_eng_get0_crypt();
    if (ctx == nullptr) return nullptr;
    vl_crypt_hash_obj *hash = nullptr;
    int rc = vl_crypt_hash_create(ctx, hashTypeOf(md_nid), &hash);
    // Runs only after a successful create; a failure of either step leaves through the one exit
    // below.
    if (rc == VL_CRYPT_OK) rc = vl_crypt_hash_init(hash);
    if (rc != VL_CRYPT_OK) {
        vl_crypt_hash_destroy(hash);
        VL_ENG_ERR(VL_ENG_F_SOFT_DIGESTER_CONSTRUCTOR, vl_eng_reason_from_crypt(rc));
        return nullptr;
    }
    auto *digester = new (std::nothrow) SoftDigester(hash);
    if (digester == nullptr) {
        vl_crypt_hash_destroy(hash);
        VL_ENG_ERR(VL_ENG_F_SOFT_DIGESTER_CONSTRUCTOR, ERR_R_MALLOC_FAILURE);
    }
    return digester;
}
