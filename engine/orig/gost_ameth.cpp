/*
 * Supplies the ASN.1 methods through which OpenSSL reads, writes, prints and compares GOST keys,
 * and reduced ones for MAC keys. Decoding a key starts with its algorithm parameters: they create
 * a software EC_KEY on the named curve and assign it to the EVP_PKEY, and only then is the public
 * or private value put into it. Encoding takes the curve from the EC_KEY and the algorithm from
 * the EVP_PKEY's type. The factory at the end wires these callbacks into a method for one NID.
 */
#include "engine/orig/gost_ameth.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/pkcs7.h>

#include "engine/crypto/ec.h"
#include "engine/ec.h"
#include "engine/ec_key.h"
#include "engine/err.h"
#include "engine/mac_key.h"
#include "engine/orig/gost_asn1.h"
#include "engine/orig/gost_ec_sign.h"
#include "engine/soft/ec_key.h"
#include "engine/util/buffer.h"
#include "engine/util/ossl_ptr.h"

namespace {

// Decoded private values are wiped before their memory goes back.
struct MaskedFree {
    // Runs on every exit from the decoder. The inner string is wiped first, because
    // MASKED_GOST_KEY_free only releases the memory.
    void operator()(MASKED_GOST_KEY *k) const {
        if (k != nullptr && k->masked_priv_key != nullptr)
            OPENSSL_cleanse(k->masked_priv_key->data, static_cast<std::size_t>(k->masked_priv_key->length));
        MASKED_GOST_KEY_free(k);
    }
};
struct SecretStringFree {
    void operator()(ASN1_STRING *s) const { ASN1_STRING_clear_free(s); }
};
using SecretStringPtr = std::unique_ptr<ASN1_STRING, SecretStringFree>;
using Bn = vl_eng::BnPtr;
using vl_eng::BnCtxPtr;
using OctetPtr = vl_eng::Asn1StringPtr;

const EC_KEY *ecOf(const EVP_PKEY *pkey) { return vl_eng_pkey_get0_ec(pkey); }

// NID_undef stands for a missing key, a missing group or a group without a name, so callers need
// one test for all three.
int curveOf(const EVP_PKEY *pkey) {
    const EC_KEY *ec = ecOf(pkey);
    const EC_GROUP *group = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
    return group != nullptr ? EC_GROUP_get_curve_name(group) : NID_undef;
}

// The digest parameter written in hash_alg for a key type.
int hashParamOf(int key_type) {
    switch (key_type) {
    case NID_id_GostR3410_2001: return NID_id_GostR3411_94_CryptoProParamSet;
    case NID_id_GostR3410_2012_256: return NID_id_GostR3411_2012_256;
    case NID_id_GostR3410_2012_512: return NID_id_GostR3411_2012_512;
    default: return NID_undef;
    }
}

// Relies on OpenSSL numbering these parameter sets consecutively: the range takes in CryptoPro A,
// B, C, XchA and XchB. The 2001 test set lies just below it and is left out.
bool hashRequired(int curve) {
    return curve >= NID_id_GostR3410_2001_CryptoPro_A_ParamSet && curve <= NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet;
}

// For these curves the encoder writes the digest parameter, while the decoder accepts keys with or
// without it. A curve in neither group must not carry one.
bool hashOptional(int curve) {
    return curve == NID_id_tc26_gost_3410_2012_512_paramSetA || curve == NID_id_tc26_gost_3410_2012_512_paramSetB ||
           curve == NID_id_tc26_gost_3410_2012_256_paramSetA || curve == NID_id_tc26_gost_3410_2012_512_paramSetC;
}

// ----- public key -----

int pubDecode(EVP_PKEY *pkey, const X509_PUBKEY *pub) {
    ASN1_OBJECT *algObj = nullptr;
    const unsigned char *bits = nullptr;
    int bitsLen = 0;
    X509_ALGOR *alg = nullptr;
    if (!X509_PUBKEY_get0_param(&algObj, &bits, &bitsLen, &alg, pub)) return 0;
    // Has to run before the point is read: it gives pkey the EC_KEY and curve that set_public_key
    // works on.
    if (!vl_eng_decode_gost_algor_params(pkey, alg)) return 0;
    // The key bits are themselves a DER OCTET STRING, and the point's bytes are its contents.
    OctetPtr octets(d2i_ASN1_OCTET_STRING(nullptr, &bits, bitsLen));
    if (!octets) {
        VL_GOST_ERR(GOST_F_PUB_DECODE_GOST_EC, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    return object != nullptr &&
           object->set_public_key(ASN1_STRING_get0_data(octets.get()),
                                  static_cast<std::size_t>(ASN1_STRING_length(octets.get())));
}

// Wraps the point's bytes in an OCTET STRING, the form that pubDecode unwraps, and stores it next
// to the algorithm parameters.
int pubEncode(X509_PUBKEY *pub, const EVP_PKEY *pkey) {
    const EC_KEY *ec = ecOf(pkey);
    std::size_t len = 0;
    // The first call, with a null buffer, only asks for the length.
    if (!vl_eng_public_key_to_buf(ec, nullptr, &len)) return 0;
    vl_eng_buffer buf(len);
    if (!buf) {
        VL_GOST_ERR(GOST_F_PUB_ENCODE_GOST_EC, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (!vl_eng_public_key_to_buf(ec, buf.data(), &len)) return 0;
    OctetPtr octets(ASN1_OCTET_STRING_new());
    if (!octets || !ASN1_STRING_set(octets.get(), buf.data(), static_cast<int>(len))) {
        VL_GOST_ERR(GOST_F_PUB_ENCODE_GOST_EC, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    unsigned char *der = nullptr;
    int derLen = i2d_ASN1_OCTET_STRING(octets.get(), &der);
    if (derLen <= 0) {
        VL_GOST_ERR(GOST_F_PUB_ENCODE_GOST_EC, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ASN1_STRING *params = vl_eng_encode_gost_algor_params(pkey);
    if (params == nullptr) {
        OPENSSL_free(der);
        VL_GOST_ERR(GOST_F_PUB_ENCODE_GOST_EC, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    // On success pub owns both params and der; on failure they are still ours to free.
    if (!X509_PUBKEY_set0_param(pub, OBJ_nid2obj(EVP_PKEY_get_base_id(pkey)), V_ASN1_SEQUENCE, params, der,
                                derLen)) {
        ASN1_STRING_free(params);
        OPENSSL_free(der);
        return 0;
    }
    return 1;
}

// Returns 1 for equal points and 0 otherwise. A missing key, point or group counts as different,
// and so does an error from EC_POINT_cmp (-1), since only 0 means equal there.
int pubCompare(const EVP_PKEY *a, const EVP_PKEY *b) {
    const EC_KEY *ea = ecOf(a), *eb = ecOf(b);
    if (ea == nullptr || eb == nullptr) return 0;
    const EC_POINT *pa = EC_KEY_get0_public_key(ea), *pb = EC_KEY_get0_public_key(eb);
    const EC_GROUP *group = EC_KEY_get0_group(ea);
    if (pa == nullptr || pb == nullptr || group == nullptr) return 0;
    return EC_POINT_cmp(group, pa, pb, nullptr) == 0 ? 1 : 0;
}

// OpenSSL takes this as the largest output of an operation with the key, which here is the
// signature: 64 or 128 bytes.
int pkeySize(const EVP_PKEY *pkey) { return vl_eng_gost_signature_size(EVP_PKEY_get_base_id(pkey)); }

int pkeyBits(const EVP_PKEY *pkey) {
    switch (EVP_PKEY_get_base_id(pkey)) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256: return 256;
    case NID_id_GostR3410_2012_512: return 512;
    default: return -1;
    }
}

// ----- printing -----

int printParams(BIO *out, const EVP_PKEY *pkey, int indent) {
    // BIO_indent caps the indentation at 128 columns.
    if (!BIO_indent(out, indent, 128)) return 0;
    const char *name = OBJ_nid2ln(curveOf(pkey));
    return BIO_printf(out, "Parameter set: %s\n", name != nullptr ? name : "<undefined>") > 0;
}

// The coordinates are computed before anything is written, so a key without a usable point fails
// without a half-printed block.
int printPublic(BIO *out, const EVP_PKEY *pkey, int indent) {
    const EC_KEY *ec = ecOf(pkey);
    const EC_GROUP *group = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
    const EC_POINT *point = ec != nullptr ? EC_KEY_get0_public_key(ec) : nullptr;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) {
        VL_GOST_ERR(GOST_F_PRINT_GOST_EC_PUB, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    Bn x(BN_new()), y(BN_new());
    if (!x || !y) {
        VL_GOST_ERR(GOST_F_PRINT_GOST_EC_PUB, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (group == nullptr || point == nullptr ||
        !EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx.get())) {
        VL_GOST_ERR(GOST_F_PRINT_GOST_EC_PUB, ERR_R_EC_LIB);
        return 0;
    }
    if (!BIO_indent(out, indent, 128) || BIO_printf(out, "Public key:\n") <= 0) return 0;
    if (!BIO_indent(out, indent + 3, 128) || BIO_printf(out, "X:") <= 0 || !BN_print(out, x.get()) ||
        BIO_printf(out, "\n") <= 0)
        return 0;
    if (!BIO_indent(out, indent + 3, 128) || BIO_printf(out, "Y:") <= 0 || !BN_print(out, y.get()) ||
        BIO_printf(out, "\n") <= 0)
        return 0;
    return printParams(out, pkey, indent);
}

int pubPrint(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *) { return printPublic(out, pkey, indent); }

// A key whose EC_KEY holds no private value, such as a token key, prints "<undefined>" and carries
// on with the public part. Otherwise the value is printed in hex, which makes the output as secret
// as the key.
int privPrint(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *) {
    const EC_KEY *ec = ecOf(pkey);
    const BIGNUM *priv = ec != nullptr ? EC_KEY_get0_private_key(ec) : nullptr;
    if (!BIO_indent(out, indent, 128) || BIO_printf(out, "Private key: ") <= 0) return 0;
    if (priv == nullptr ? BIO_printf(out, "<undefined>") <= 0 : !BN_print(out, priv)) return 0;
    if (BIO_printf(out, "\n") <= 0) return 0;
    return printPublic(out, pkey, indent);
}

int paramPrint(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *) { return printParams(out, pkey, indent); }

// ----- private key -----

int privEncode(PKCS8_PRIV_KEY_INFO *p8, const EVP_PKEY *pkey) {
    int type = EVP_PKEY_get_base_id(pkey);
    int size = vl_eng_gost_private_key_size(type);
    const EC_KEY *ec = ecOf(pkey);
    const BIGNUM *priv = ec != nullptr ? EC_KEY_get0_private_key(ec) : nullptr;
    if (priv == nullptr || size <= 0) return 0;  // a token key has no value to write
    ASN1_STRING *params = vl_eng_encode_gost_algor_params(pkey);
    if (params == nullptr) return 0;
    vl_eng_buffer value(static_cast<std::size_t>(size));
    OctetPtr octets(ASN1_OCTET_STRING_new());
    unsigned char *der = nullptr;
    int derLen = 0;
    // BN_bn2lebinpad pads short values with zeros and fails if the value does not fit. Any failure
    // in this chain leaves derLen at 0, which the check below catches.
    if (value && octets && BN_bn2lebinpad(priv, value.data(), size) == size &&
        ASN1_STRING_set(octets.get(), value.data(), size))
        derLen = i2d_ASN1_OCTET_STRING(octets.get(), &der);
    // This copy of the private value is wiped on success and failure alike.
    if (octets) OPENSSL_cleanse(octets->data, static_cast<std::size_t>(octets->length));
    // p8 takes over params and der only on success. On failure der is wiped before it is freed,
    // because it contains the private value.
    if (derLen <= 0 || !PKCS8_pkey_set0(p8, OBJ_nid2obj(type), 0, V_ASN1_SEQUENCE, params, der, derLen)) {
        ASN1_STRING_free(params);
        OPENSSL_clear_free(der, derLen > 0 ? static_cast<std::size_t>(derLen) : 0);
        return 0;
    }
    return 1;
}

// value * mask1 * mask2 ... mod q, all little-endian blocks of `size` bytes.
Bn unmask(const unsigned char *data, std::size_t len, std::size_t size, const BIGNUM *q) {
    BnCtxPtr ctx(BN_CTX_new());
    Bn value(BN_lebin2bn(data, static_cast<int>(size), nullptr));
    if (!ctx || !value) return nullptr;
    for (std::size_t off = size; off < len; off += size) {
        Bn mask(BN_lebin2bn(data + off, static_cast<int>(size), nullptr));
        if (!mask || !BN_mod_mul(value.get(), value.get(), mask.get(), q, ctx.get())) return nullptr;
    }
    return value;
}

// Accepts raw blocks, a DER INTEGER, a masked-key SEQUENCE or a DER OCTET STRING. Returns null for
// anything else; the range of the result is left to privDecode.
Bn decodePrivateValue(const unsigned char *data, std::size_t len, std::size_t size, const BIGNUM *q) {
    if (len == 0) return nullptr;
    // Length is tested before the tag, since the first byte of a raw key can have any value and
    // may look like a tag. The usual wrapped key does not match: 34 bytes leave 2 over 32, and 66
    // leave 2 over 64.
    if (len % size == 0) return unmask(data, len, size, q);
    const unsigned char *p = data;
    switch (data[0]) {
    case V_ASN1_INTEGER: {
        SecretStringPtr integer(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(len)));
        if (!integer) return nullptr;
        // Unlike the other forms, an INTEGER is big-endian and can be negative, which is why
        // privDecode also tests the sign.
        return Bn(ASN1_INTEGER_to_BN(integer.get(), nullptr));
    }
    case V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED: {
        std::unique_ptr<MASKED_GOST_KEY, MaskedFree> masked(d2i_MASKED_GOST_KEY(nullptr, &p, static_cast<long>(len)));
        if (!masked) return nullptr;
        const ASN1_OCTET_STRING *m = masked->masked_priv_key;
        std::size_t mlen = static_cast<std::size_t>(ASN1_STRING_length(m));
        // The contents follow the raw layout, value first and then masks, so whole blocks are
        // required; an empty string would leave no value to read.
        if (mlen == 0 || mlen % size != 0) return nullptr;
        return unmask(ASN1_STRING_get0_data(m), mlen, size, q);
    }
    case V_ASN1_OCTET_STRING: {
        SecretStringPtr octets(d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(len)));
        // Exactly the key's size: a longer value does not belong to this curve.
        if (!octets || static_cast<std::size_t>(ASN1_STRING_length(octets.get())) != size) return nullptr;
        return Bn(BN_lebin2bn(ASN1_STRING_get0_data(octets.get()), static_cast<int>(size), nullptr));
    }
    default: return nullptr;
    }
}

// The algorithm parameters are decoded first, because the value's size comes from the key type and
// the modulus q from the curve they set up.
int privDecode(EVP_PKEY *pkey, const PKCS8_PRIV_KEY_INFO *p8) {
    const ASN1_OBJECT *algObj = nullptr;
    const unsigned char *data = nullptr;
    int len = 0;
    const X509_ALGOR *alg = nullptr;
    if (!PKCS8_pkey_get0(&algObj, &data, &len, &alg, p8)) {
        VL_GOST_ERR(GOST_F_PRIV_DECODE_GOST, GOST_R_INVALID_PARAMSET);
        return 0;
    }
    if (!vl_eng_decode_gost_algor_params(pkey, alg)) return 0;
    int size = vl_eng_gost_private_key_size(EVP_PKEY_get_base_id(pkey));
    const EC_KEY *ec = ecOf(pkey);
    const BIGNUM *q = ec != nullptr ? EC_GROUP_get0_order(EC_KEY_get0_group(ec)) : nullptr;
    // A negative len has to be refused before the casts to size_t below, which would turn it into
    // a huge length.
    if (size <= 0 || q == nullptr || len < 0) {
        VL_GOST_ERR(GOST_F_PRIV_DECODE_GOST, GOST_R_INVALID_PARAMSET);
        return 0;
    }
    Bn value = decodePrivateValue(data, static_cast<std::size_t>(len), static_cast<std::size_t>(size), q);
    // A private key must be in [1, q-1]: anything else is not a key of this curve.
    if (!value || BN_is_zero(value.get()) || BN_is_negative(value.get()) || BN_cmp(value.get(), q) >= 0) {
        VL_GOST_ERR(GOST_F_PRIV_DECODE_GOST, GOST_R_INVALID_PARAMSET);
        return 0;
    }
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    return object != nullptr && object->set_private_key(value.get());
}

// ----- parameters -----

int paramMissing(const EVP_PKEY *pkey) {
    const EC_KEY *ec = ecOf(pkey);
    return ec == nullptr || EC_KEY_get0_group(ec) == nullptr;
}

// Gives the target a fresh software key of the same type and curve, even when the source lives on
// a token. Neither the public nor the private part is copied.
int paramCopy(EVP_PKEY *to, const EVP_PKEY *from) {
    int type = EVP_PKEY_get_base_id(from);
    EC_KEY *key = vl_eng_new_soft_ec_key(type, curveOf(from));
    // The assignment takes the EC_KEY only on success; until then it has to be freed here.
    if (key == nullptr || !EVP_PKEY_assign(to, type, key)) {
        EC_KEY_free(key);
        VL_GOST_ERR(GOST_F_PARAM_COPY_GOST_EC, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    return 1;
}

// Two keys without a curve do not count as equal: NID_undef on both sides gives 0.
int paramCompare(const EVP_PKEY *a, const EVP_PKEY *b) {
    int ca = curveOf(a), cb = curveOf(b);
    return ca != NID_undef && ca == cb ? 1 : 0;
}

// The parameters of a 2001 key are just the curve's object identifier, not the SEQUENCE used in
// algorithm identifiers. d2i_ASN1_OBJECT moves *der past what it has read.
int paramDecode2001(EVP_PKEY *pkey, const unsigned char **der, int len) {
    vl_eng::Asn1ObjectPtr obj(d2i_ASN1_OBJECT(nullptr, der, len));
    if (!obj) return 0;
    EC_KEY *key = vl_eng_new_soft_ec_key(NID_id_GostR3410_2001, OBJ_obj2nid(obj.get()));
    if (key == nullptr || !EVP_PKEY_assign(pkey, NID_id_GostR3410_2001, key)) {
        EC_KEY_free(key);
        return 0;
    }
    return 1;
}

// Follows the i2d convention: a null der asks for the length only.
int paramEncode2001(const EVP_PKEY *pkey, unsigned char **der) {
    return i2d_ASN1_OBJECT(OBJ_nid2obj(curveOf(pkey)), der);
}

// ----- controls -----

int setNullAlgor(X509_ALGOR *alg, int nid) { return X509_ALGOR_set0(alg, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr); }

// Stores the key's algorithm and parameters as the recipient's key encryption algorithm. alg owns
// params only if the call succeeds.
int setKeyEncryptionAlgor(EVP_PKEY *pkey, X509_ALGOR *alg) {
    ASN1_STRING *params = vl_eng_encode_gost_algor_params(pkey);
    if (params == nullptr) return -1;
    if (!X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_PKEY_get_base_id(pkey)), V_ASN1_SEQUENCE, params)) {
        ASN1_STRING_free(params);
        return -1;
    }
    return 1;
}

// Fills in algorithm identifiers for PKCS#7 and CMS and names the default digest. Returns 1 when
// done, 2 for a digest that is mandatory, -1 on error or for a foreign key type, and -2 for an
// unsupported operation.
int gostCtrl(EVP_PKEY *pkey, int op, long arg1, void *arg2) {
    int type = EVP_PKEY_get_base_id(pkey);
    if (!vl_eng_is_gost_key_type(type) && type != NID_id_GostR3410_94) return -1;
    int md = vl_eng_gost_default_md(type);
    X509_ALGOR *digestAlg = nullptr, *signAlg = nullptr;
    switch (op) {
    case ASN1_PKEY_CTRL_PKCS7_SIGN:
        // In these four operations arg1 is 0 when signing or encrypting. In the other direction
        // the identifiers come from the message, so there is nothing to set and 1 is returned.
        if (arg1 == 0) {
            PKCS7_SIGNER_INFO_get0_algs(static_cast<PKCS7_SIGNER_INFO *>(arg2), nullptr, &digestAlg, &signAlg);
            // The signature algorithm is the plain key type, not a combined digest-and-signature
            // identifier; both get NULL parameters.
            if (!setNullAlgor(digestAlg, md) || !setNullAlgor(signAlg, type)) return -1;
        }
        return 1;
    case ASN1_PKEY_CTRL_CMS_SIGN:
        if (arg1 == 0) {
            CMS_SignerInfo_get0_algs(static_cast<CMS_SignerInfo *>(arg2), nullptr, nullptr, &digestAlg, &signAlg);
            if (!setNullAlgor(digestAlg, md) || !setNullAlgor(signAlg, type)) return -1;
        }
        return 1;
    case ASN1_PKEY_CTRL_PKCS7_ENCRYPT:
        if (arg1 == 0) {
            X509_ALGOR *alg = nullptr;
            PKCS7_RECIP_INFO_get0_alg(static_cast<PKCS7_RECIP_INFO *>(arg2), &alg);
            return setKeyEncryptionAlgor(pkey, alg);
        }
        return 1;
    case ASN1_PKEY_CTRL_CMS_ENVELOPE:
        if (arg1 == 0) {
            X509_ALGOR *alg = nullptr;
            if (!CMS_RecipientInfo_ktri_get0_algs(static_cast<CMS_RecipientInfo *>(arg2), nullptr, nullptr, &alg))
                return -1;
            return setKeyEncryptionAlgor(pkey, alg);
        }
        return 1;
    case ASN1_PKEY_CTRL_DEFAULT_MD_NID:
        *static_cast<int *>(arg2) = md;
        // 2 tells OpenSSL that this digest is the only one to be used with the key, where 1 would
        // make it just a recommendation.
        return 2;
    default: return -2;
    }
}

// Drops the EC_KEY reference that EVP_PKEY_assign took over.
void gostFree(EVP_PKEY *pkey) { EC_KEY_free(static_cast<EC_KEY *>(EVP_PKEY_get0(pkey))); }

// ----- MAC keys -----

void macFree(EVP_PKEY *pkey) {
    // The fixed size holds because a MAC key's EVP_PKEY carries a vl_eng_mac_key; the whole struct
    // is wiped before it is freed.
    OPENSSL_clear_free(EVP_PKEY_get0(pkey), sizeof(vl_eng_mac_key));
}

// A MAC key and its digest share one NID, so the key's own type is also the mandatory digest.
int macCtrl(EVP_PKEY *pkey, int op, long, void *arg2) {
    if (op != ASN1_PKEY_CTRL_DEFAULT_MD_NID) return -2;
    *static_cast<int *>(arg2) = EVP_PKEY_get_base_id(pkey);
    return 2;
}

// OpenSSL finds a method by its pem string as well as by its NID, so changing one changes the name
// under which the algorithm is looked up.
struct MethodInfo {
    int nid;
    const char *pem;
    const char *info;
};

const MethodInfo kMethods[] = {
    {NID_id_GostR3410_2001, "GOST2001", "GOST R 34.10-2001"},
    {NID_id_GostR3410_2012_256, "GOST2012_256", "GOST R 34.10-2012 with 256 bit key"},
    {NID_id_GostR3410_2012_512, "GOST2012_512", "GOST R 34.10-2012 with 512 bit key"},
    {NID_id_Gost28147_89_MAC, "GOST-MAC", "GOST 28147-89 MAC"},
    {NID_gost_mac_12, "GOST-MAC-12", "GOST 28147-89 MAC with 2012 params"},
    {NID_magma_mac, "MAGMA-MAC", "GOST 34.13-2018 MAC with GOST 34.12-2018 Magma cipher"},
    {NID_kuznyechik_mac, "GRASSHOPPER-MAC", "GOST 34.13-2018 MAC with GOST 34.12-2018 Kuznechik cipher"},
};

}  // namespace

// A signature is two numbers of the private key's size: 2*32 = 64 bytes for 256-bit keys, 2*64 =
// 128 for 512-bit ones. Unknown types give -1.
int vl_eng_gost_signature_size(int key_type) {
    switch (key_type) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_94:
    case NID_id_GostR3410_2012_256: return 64;
    case NID_id_GostR3410_2012_512: return 128;
    default: return -1;
    }
}

// Has no entry for GOST R 34.10-94, which therefore gives -1; private key coding refuses sizes
// that are not positive.
int vl_eng_gost_private_key_size(int key_type) {
    switch (key_type) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256: return 32;
    case NID_id_GostR3410_2012_512: return 64;
    default: return -1;
    }
}

int vl_eng_gost_default_md(int key_type) {
    switch (key_type) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_94: return NID_id_GostR3411_94;
    case NID_id_GostR3410_2012_256: return NID_id_GostR3411_2012_256;
    case NID_id_GostR3410_2012_512: return NID_id_GostR3411_2012_512;
    default: return NID_undef;
    }
}

// Builds the SEQUENCE of curve and, for some curves, digest parameter. For a 2012-256 key on
// CryptoPro A the digest parameter is NID_id_GostR3411_2012_256; for a curve in neither hash group
// the field is left out. The caller owns the returned string until a set0 call takes it.
ASN1_STRING *vl_eng_encode_gost_algor_params(const EVP_PKEY *pkey) {
    vl_eng::GostKeyParamsPtr params(GOST_KEY_PARAMS_new());
    vl_eng::Asn1StringPtr out(ASN1_STRING_new());
    if (!params || !out) {
        VL_GOST_ERR(GOST_F_ENCODE_GOST_ALGOR_PARAMS, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    int curve = curveOf(pkey);
    if (curve == NID_undef) {
        VL_GOST_ERR(GOST_F_ENCODE_GOST_ALGOR_PARAMS, GOST_R_INVALID_PARAMSET);
        return nullptr;
    }
    // GOST_KEY_PARAMS_new put a placeholder object here. Objects from OBJ_nid2obj belong to
    // OpenSSL's built-in table, so freeing params later does not release them.
    ASN1_OBJECT_free(params->key_params);
    params->key_params = OBJ_nid2obj(curve);
    if (hashRequired(curve) || hashOptional(curve))
        params->hash_alg = OBJ_nid2obj(hashParamOf(EVP_PKEY_get_base_id(pkey)));
    unsigned char *der = nullptr;
    int len = i2d_GOST_KEY_PARAMS(params.get(), &der);
    if (len <= 0) {
        VL_GOST_ERR(GOST_F_ENCODE_GOST_ALGOR_PARAMS, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // From here der belongs to out.
    ASN1_STRING_set0(out.get(), der, len);
    return out.release();
}

// Checks that curve, digest parameter and algorithm fit together, then gives pkey a new software
// key of that type. The private and public decoders both depend on this having run.
int vl_eng_decode_gost_algor_params(EVP_PKEY *pkey, const X509_ALGOR *alg) {
    const ASN1_OBJECT *algObj = nullptr;
    int ptype = V_ASN1_UNDEF;
    const void *pval = nullptr;
    X509_ALGOR_get0(&algObj, &ptype, &pval, alg);
    if (ptype != V_ASN1_SEQUENCE || pval == nullptr) {
        VL_GOST_ERR(GOST_F_DECODE_GOST_ALGOR_PARAMS, GOST_R_BAD_KEY_PARAMETERS_FORMAT);
        return 0;
    }
    const ASN1_STRING *seq = static_cast<const ASN1_STRING *>(pval);
    const unsigned char *p = ASN1_STRING_get0_data(seq);
    vl_eng::GostKeyParamsPtr params(d2i_GOST_KEY_PARAMS(nullptr, &p, ASN1_STRING_length(seq)));
    if (!params) {
        VL_GOST_ERR(GOST_F_DECODE_GOST_ALGOR_PARAMS, GOST_R_BAD_PKEY_PARAMETERS_FORMAT);
        return 0;
    }
    int algNid = OBJ_obj2nid(algObj);
    int curve = OBJ_obj2nid(params->key_params);
    // First decide whether the digest parameter may be present or absent on this curve; the curve
    // alone settles that.
    bool hasHash = params->hash_alg != nullptr;
    bool hashOk;
    if (hashRequired(curve))
        hashOk = hasHash;
    else if (hashOptional(curve))
        hashOk = true;
    else
        hashOk = !hasHash;
    // If a digest parameter is present it must also be the one for the key type: a 2012-512 key
    // naming the 256-bit digest is refused. An algorithm for which none is known fails here as
    // well.
    if (hashOk && hasHash) {
        int expected = hashParamOf(algNid);
        hashOk = expected != NID_undef && OBJ_obj2nid(params->hash_alg) == expected;
    }
    if (!hashOk) {
        VL_GOST_ERR(GOST_F_DECODE_GOST_ALGOR_PARAMS, GOST_R_BAD_KEY_PARAMETERS_FORMAT);
        return 0;
    }
    // Without a digest parameter the algorithm has not been looked at until now, so this test is
    // still needed.
    if (!vl_eng_is_gost_key_type(algNid)) return 0;
    EC_KEY *key = vl_eng_new_soft_ec_key(algNid, curve);
    if (key == nullptr) return 0;
    // The assignment also sets pkey's type to algNid, which callers read back to get the sizes.
    if (!EVP_PKEY_assign(pkey, algNid, key)) {
        EC_KEY_free(key);
        return 0;
    }
    return 1;
}

// Returns a new method that the caller has to free, or nullptr for a NID without a row.
EVP_PKEY_ASN1_METHOD *vl_eng_new_asn1_method(int nid) {
    const MethodInfo *info = nullptr;
    for (const MethodInfo &m : kMethods)
        if (m.nid == nid) info = &m;
    if (info == nullptr) return nullptr;
    bool signature = vl_eng_is_gost_key_type(nid);
    // ASN1_PKEY_SIGPARAM_NULL makes OpenSSL write NULL parameters in signature algorithm
    // identifiers, in line with what gostCtrl sets for PKCS#7 and CMS.
    EVP_PKEY_ASN1_METHOD *ameth =
        EVP_PKEY_asn1_new(nid, signature ? ASN1_PKEY_SIGPARAM_NULL : 0, info->pem, info->info);
    if (ameth == nullptr) return nullptr;
    // MAC keys get only free and control: with no coding or printing callbacks they cannot be
    // stored through this method.
    if (!signature) {
        EVP_PKEY_asn1_set_free(ameth, macFree);
        EVP_PKEY_asn1_set_ctrl(ameth, macCtrl);
        return ameth;
    }
    EVP_PKEY_asn1_set_private(ameth, privDecode, privEncode, privPrint);
    EVP_PKEY_asn1_set_public(ameth, pubDecode, pubEncode, pubCompare, pubPrint, pkeySize, pkeyBits);
    // Only 2001 keys can have their parameters read, written and printed on their own. The other
    // types still support the missing, copy and compare callbacks.
    if (nid == NID_id_GostR3410_2001)
        EVP_PKEY_asn1_set_param(ameth, paramDecode2001, paramEncode2001, paramMissing, paramCopy, paramCompare,
                                paramPrint);
    else
        EVP_PKEY_asn1_set_param(ameth, nullptr, nullptr, paramMissing, paramCopy, paramCompare, nullptr);
    EVP_PKEY_asn1_set_ctrl(ameth, gostCtrl);
    EVP_PKEY_asn1_set_free(ameth, gostFree);
    EVP_PKEY_asn1_set_security_bits(ameth, pkeyBits);
    return ameth;
}
