/*
 * Supplies the crypter for Magma and Kuznyechik. Keys, IVs and data are handled by the base class,
 * which calls back here at the first update for the cipher type and mode parameters.
 */
#include "engine/crypter/gost3412_crypter.h"

#include <new>

#include <openssl/objects.h>

#include "engine/crypter/crypter.h"
#include "engine/err.h"

namespace {

// Relies on OpenSSL numbering the Magma modes in one run with ECB first and CFB last; CBC, OFB and
// CTR lie between them.
bool isMagma(int nid) { return nid >= NID_magma_ecb && nid <= NID_magma_cfb; }

class Gost3412Crypter : public vl_eng_crypter {
public:
    explicit Gost3412Crypter(EVP_CIPHER_CTX *owner) : vl_eng_crypter(owner) {}

    // -1 means "not supported", which OpenSSL reports differently from a control that failed.
    int ctrl(int, int, void *) override { return -1; }

    // These ciphers have no parameters of their own in ASN.1.
    int param_to_asn1(ASN1_TYPE *) override {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_GOST3412_CRYPTER_PARAM_TO_ASN1, VL_ENG_R_FUNCTION_NOT_PERMITTED);
        return 0;
    }

    int asn1_to_param(ASN1_TYPE *) override {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_GOST3412_CRYPTER_ASN1_TO_PARAM, VL_ENG_R_FUNCTION_NOT_PERMITTED);
        return 0;
    }

    int library_cipher_type() const override {
        return isMagma(EVP_CIPHER_CTX_nid(owner())) ? VL_CRYPT_CIPHER_MAGMA : VL_CRYPT_CIPHER_KUZNYECHIK;
    }

    // No re-keying: the library's default for these ciphers.
    vl_crypt_cipher_params mode_params() const override {
        vl_crypt_cipher_params p = common_params(VL_CRYPT_MODE_OFB);
        p.key_meshing = VL_CRYPT_MESHING_DEFAULT;
        return p;
    }

protected:
    // Has no settings to carry over. An allocation failure comes back as nullptr, and clone queues
    // the error.
    vl_eng_crypter *make_empty(EVP_CIPHER_CTX *dst) const override { return new (std::nothrow) Gost3412Crypter(dst); }
};

}  // namespace

vl_eng_crypter *vl_eng_new_gost3412_crypter(EVP_CIPHER_CTX *ctx) {
    vl_eng_crypter *crypter = new (std::nothrow) Gost3412Crypter(ctx);
    // Reported under the control function because creation is triggered by EVP_CTRL_INIT.
    if (crypter == nullptr) VL_ENG_ERR(VL_ENG_F_CIPHER_CTRL, ERR_R_MALLOC_FAILURE);
    return crypter;
}
