/*
 * Adds to the base crypter what GOST 28147-89 needs: a parameter set, a key-meshing setting, and
 * the exchange of IV and parameter set with ASN.1. Both settings are only stored when they arrive;
 * the base class reads them through library_cipher_type and mode_params at the first update. From
 * then on differing values are refused until a new key starts the context over.
 */
#include "engine/crypter/gost89_crypter.h"

#include <cstring>
#include <new>

#include <openssl/objects.h>

#include "engine/crypter/crypter.h"
#include "engine/ec_key.h"
#include "engine/err.h"
#include "engine/orig/gost_asn1.h"

namespace {

// Distinct from 0, which switches meshing off; a positive value is a section size.
constexpr int kMeshingNotSet = -1;

using GostCipherParamsPtr =
    std::unique_ptr<GOST_CIPHER_PARAMS, vl_eng::Deleter<GOST_CIPHER_PARAMS, GOST_CIPHER_PARAMS_free>>;

class Gost89Crypter : public vl_eng_crypter {
public:
    Gost89Crypter(EVP_CIPHER_CTX *owner, int paramset) : vl_eng_crypter(owner), paramset_(paramset) {}

    int ctrl(int cmd, int arg, void *) override {
        if (cmd != kVlEngCtrlKeyMeshing) return -1;
        // Repeating the current value is harmless and succeeds: with 1024 in use, 1024 returns 1
        // and 0 is refused.
        if (prepared() && arg != key_meshing_) {
            // The running context keeps its sections; only a new key or IV starts anew.
            VL_ENG_ERR(VL_ENG_F_CIPHER_CTRL, VL_ENG_R_WRONG_CONTEXT);
            return 0;
        }
        // Stored without a range check; check_mode_params rejects bad negative values at the first
        // update.
        key_meshing_ = arg;
        return 1;
    }

    int param_to_asn1(ASN1_TYPE *params) override {
        GostCipherParamsPtr gcp(GOST_CIPHER_PARAMS_new());
        if (!gcp || !ASN1_OCTET_STRING_set(gcp->iv, working_iv(), iv_length())) {
            VL_ENG_ERR(VL_ENG_F_VL_ENG_GOST89_CRYPTER_PARAM_TO_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        // The new structure comes with a placeholder object, freed before it is replaced. The
        // object put in its place is OpenSSL's own entry for the NID.
        ASN1_OBJECT_free(gcp->enc_param_set);
        gcp->enc_param_set = OBJ_nid2obj(paramset_);
        unsigned char *der = nullptr;
        // A null `der` makes OpenSSL allocate the buffer, so both paths below have to free it.
        int len = i2d_GOST_CIPHER_PARAMS(gcp.get(), &der);
        vl_eng::Asn1StringPtr seq(ASN1_STRING_new());
        if (len <= 0 || !seq || !ASN1_STRING_set(seq.get(), der, len)) {
            OPENSSL_free(der);
            VL_ENG_ERR(VL_ENG_F_VL_ENG_GOST89_CRYPTER_PARAM_TO_ASN1, ERR_R_MALLOC_FAILURE);
            return -1;
        }
        OPENSSL_free(der);
        // The type takes ownership of the string, hence release().
        ASN1_TYPE_set(params, V_ASN1_SEQUENCE, seq.release());
        return 1;
    }

    // All checks come before the first assignment, so rejected parameters leave the current
    // parameter set and IV as they were.
    int asn1_to_param(ASN1_TYPE *params) override {
        constexpr int func = VL_ENG_F_VL_ENG_GOST89_CRYPTER_ASN1_TO_PARAM;
        if (params == nullptr || ASN1_TYPE_get(params) != V_ASN1_SEQUENCE) {
            VL_ENG_ERR(func, ERR_R_PASSED_INVALID_ARGUMENT);
            return -1;
        }
        if (prepared()) {
            VL_ENG_ERR(func, VL_ENG_R_WRONG_CONTEXT);
            return -1;
        }
        // Decoding advances the pointer it is given, so it gets a local copy and not the
        // sequence's own data pointer.
        const unsigned char *p = params->value.sequence->data;
        GostCipherParamsPtr gcp(d2i_GOST_CIPHER_PARAMS(nullptr, &p, params->value.sequence->length));
        if (!gcp) {
            VL_ENG_ERR(func, ERR_R_PASSED_INVALID_ARGUMENT);
            return -1;
        }
        // Must match exactly: 8 bytes for the modes with an IV, 0 for ECB. This also keeps the
        // copy below within bounds.
        if (ASN1_STRING_length(gcp->iv) != iv_length()) {
            VL_ENG_ERR(func, VL_ENG_R_INVALID_IV_LENGTH);
            return -1;
        }
        // Only an OID unknown to OpenSSL is refused here; whether a known one names a usable
        // parameter set is not examined at this point.
        int nid = OBJ_obj2nid(gcp->enc_param_set);
        if (nid == NID_undef) {
            VL_ENG_ERR(func, VL_ENG_R_INVALID_CIPHER_PARAM_OID);
            return -1;
        }
        paramset_ = nid;
        std::memcpy(working_iv(), ASN1_STRING_get0_data(gcp->iv), static_cast<std::size_t>(iv_length()));
        return 1;
    }

    int library_cipher_type() const override { return vl_eng_cipher_type_of_paramset(paramset_); }

    vl_crypt_cipher_params mode_params() const override {
        vl_crypt_cipher_params p = common_params(VL_CRYPT_MODE_CNT);
        // Not set (-1) gives default meshing with section size 0, 0 gives no meshing, and 1024
        // gives default meshing with sections of 1024.
        p.key_meshing = key_meshing_ == 0 ? VL_CRYPT_MESHING_NONE : VL_CRYPT_MESHING_DEFAULT;
        p.section_size = key_meshing_ > 0 ? static_cast<uint32_t>(key_meshing_) : 0;
        return p;
    }

protected:
    vl_eng_crypter *make_empty(EVP_CIPHER_CTX *dst) const override {
        auto *copy = new (std::nothrow) Gost89Crypter(dst, paramset_);
        // Without this, a copy taken before the first update would fall back to default meshing.
        if (copy != nullptr) copy->key_meshing_ = key_meshing_;
        return copy;
    }

    // A negative value other than "not set" would otherwise pass as the default.
    int check_mode_params() const override {
        if (key_meshing_ >= kMeshingNotSet) return 1;
        VL_ENG_ERR(VL_ENG_F_VL_ENG_CRYPTER_PREPARE_CIPHER, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }

private:
    int paramset_;
    int key_meshing_ = kMeshingNotSet;
};

}  // namespace

// Must list the same NIDs as the gost89 rows of the cipher table: vl_eng_new_crypter sends
// whatever is missing here to the other crypter.
bool vl_eng_is_gost89_cipher(int nid) {
    return nid == NID_id_Gost28147_89 || nid == NID_gost89_cnt || nid == NID_gost89_cnt_12 || nid == NID_gost89_cbc ||
           nid == NID_gost89_ecb;
}

vl_eng_crypter *vl_eng_new_gost89_crypter(EVP_CIPHER_CTX *ctx) {
    const int nid = EVP_CIPHER_CTX_nid(ctx);
    if (!vl_eng_is_gost89_cipher(nid)) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_GOST89_CRYPTER_INIT, VL_ENG_R_WRONG_CONTEXT);
        return nullptr;
    }
    // Only a starting value: gost89_cnt begins with CryptoPro set A and the other four with set Z,
    // and asn1_to_param can replace it before the first update.
    const int paramset = nid == NID_gost89_cnt ? NID_id_Gost28147_89_CryptoPro_A_ParamSet : NID_id_tc26_gost_28147_param_Z;
    vl_eng_crypter *crypter = new (std::nothrow) Gost89Crypter(ctx, paramset);
    if (crypter == nullptr) VL_ENG_ERR(VL_ENG_F_VL_ENG_GOST89_CRYPTER_INIT, ERR_R_MALLOC_FAILURE);
    return crypter;
}
