/*
 * Builds the attribute lists and small byte values that the token classes hand to PKCS#11. A
 * CK_ATTRIBUTE stores just a pointer and a length, so the values behind it are namespace constants
 * or function-local statics that nothing here changes. Each template is made on its first call,
 * once even when threads race, and returned by const reference. Parameter sets work in two
 * directions: a letter gives the DER for a new key, and a table of known DER values with names
 * serves for reading keys back.
 */
#include "token/token_constants.h"

#include <cstring>

namespace tokenconst {

namespace {

// Values the templates point at; they live for the whole process.
const CK_BBOOL kTrue = CK_TRUE, kFalse = CK_FALSE;
const CK_ULONG kData = CKO_DATA, kCertificate = CKO_CERTIFICATE, kPublicKey = CKO_PUBLIC_KEY,
               kPrivateKey = CKO_PRIVATE_KEY, kHwFeature = CKO_HW_FEATURE;
const CK_ULONG kX509 = CKC_X_509, kGost = CKK_GOSTR3410;
const CK_ULONG kCategoryUser = 1, kCategoryAuthority = 2;
const CK_ULONG kFirmwareCheck = CKH_VL_FIRMWARE_CHECK, kTokenModel = CKH_VL_TOKEN_MODEL;

// Points at one of the two shared booleans, so no storage is made per attribute. The cast is
// needed because pValue is not const; the constants must never be written through it.
CK_ATTRIBUTE flag(CK_ATTRIBUTE_TYPE type, bool value) {
    return {type, const_cast<CK_BBOOL *>(value ? &kTrue : &kFalse), sizeof(CK_BBOOL)};
}
// Keeps the address of its argument, so pass a named constant such as kCertificate. A literal like
// CKO_CERTIFICATE would bind to a temporary and leave a dangling pointer in the template.
CK_ATTRIBUTE number(CK_ATTRIBUTE_TYPE type, const CK_ULONG &value) {
    return {type, const_cast<CK_ULONG *>(&value), sizeof(CK_ULONG)};
}
// The length leaves out the terminator: "CRL" gives 3. Only the pointer is kept, so the text must
// outlive the attribute.
CK_ATTRIBUTE text(CK_ATTRIBUTE_TYPE type, const char *value) {
    return {type, const_cast<char *>(value), static_cast<CK_ULONG>(std::strlen(value))};
}
CK_ATTRIBUTE digestParams() {
    const Bytes &p = gostR3411_2012_256Params();
    return {CKA_GOSTR3411_PARAMS, const_cast<unsigned char *>(p.data()), static_cast<CK_ULONG>(p.size())};
}

struct LetterRow {
    const char *letter;
    Bytes der;
};

// "B" has no row because gost3410ParamsAttribute() starts from cryptoProB() and uses a row only to
// replace it.
const std::vector<LetterRow> &letterRows() {
    static const std::vector<LetterRow> rows = {
        {"A", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}},
        {"C", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}},
        {"XA", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}},
        {"XB", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01}},
    };
    return rows;
}

const Bytes &cryptoProB() {
    static const Bytes der = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02};
    return der;
}

}  // namespace

const Bytes &gostR3411_2012_256Params() {
    static const Bytes der = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
    return der;
}

// CKA_PRIVATE is false for the certificate and the public key but true for the private key, which
// in PKCS#11 means that only the latter needs a login to be seen.
const AttributeTemplate &workstationCertificateTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kCertificate), flag(CKA_TOKEN, true), flag(CKA_PRIVATE, false),
                                        text(CKA_LABEL, kWorkstationCertificateLabel),
                                        number(CKA_CERTIFICATE_TYPE, kX509)};
    return t;
}

const AttributeTemplate &workstationPrivateKeyTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kPrivateKey), number(CKA_KEY_TYPE, kGost),
                                        flag(CKA_TOKEN, true),          flag(CKA_PRIVATE, true),
                                        digestParams(),                 text(CKA_LABEL, kWorkstationPrivateKeyLabel)};
    return t;
}

const AttributeTemplate &workstationPublicKeyTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kPublicKey), number(CKA_KEY_TYPE, kGost),
                                        flag(CKA_TOKEN, true),         flag(CKA_PRIVATE, false),
                                        digestParams(),                text(CKA_LABEL, kWorkstationPublicKeyLabel)};
    return t;
}

// Unlike the workstation key templates, the two for user keys hold no label; the primary and
// transport labels are separate constants.
const AttributeTemplate &userPublicKeyTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kPublicKey), number(CKA_KEY_TYPE, kGost),
                                        flag(CKA_TOKEN, true),         flag(CKA_PRIVATE, false),
                                        digestParams(),                flag(CKA_VL_VENDOR_OBJECT, true)};
    return t;
}

const AttributeTemplate &userPrivateKeyTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kPrivateKey), number(CKA_KEY_TYPE, kGost),
                                        flag(CKA_TOKEN, true),          flag(CKA_PRIVATE, true),
                                        digestParams(),                 flag(CKA_VL_VENDOR_OBJECT, true),
                                        flag(CKA_VL_EXPORTABLE, false)};
    return t;
}

// CKA_PRIVATE is not listed here, nor in the trusted root and CRL templates. A search with such a
// template does not filter on it, and a creation leaves the choice to the token.
const AttributeTemplate &userCertificateTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kCertificate),
                                        flag(CKA_TOKEN, true),
                                        number(CKA_CERTIFICATE_TYPE, kX509),
                                        number(CKA_CERTIFICATE_CATEGORY, kCategoryUser),
                                        flag(CKA_VL_BANK_OBJECT, true),
                                        flag(CKA_MODIFIABLE, false),
                                        flag(CKA_VL_VENDOR_OBJECT, true)};
    return t;
}

const AttributeTemplate &caCertificateTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kCertificate),
                                        flag(CKA_TOKEN, true),
                                        flag(CKA_PRIVATE, false),
                                        number(CKA_CERTIFICATE_TYPE, kX509),
                                        number(CKA_CERTIFICATE_CATEGORY, kCategoryAuthority),
                                        flag(CKA_VL_BANK_OBJECT, true),
                                        flag(CKA_VL_VENDOR_OBJECT, true),
                                        flag(CKA_MODIFIABLE, false)};
    return t;
}

// Shares the authority category with caCertificateTemplate(); CKA_TRUSTED and
// CKA_VL_TRUSTED_STORAGE are what tell a root from an ordinary CA certificate.
const AttributeTemplate &trustedRootTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kCertificate),
                                        flag(CKA_TOKEN, true),
                                        flag(CKA_TRUSTED, true),
                                        number(CKA_CERTIFICATE_TYPE, kX509),
                                        number(CKA_CERTIFICATE_CATEGORY, kCategoryAuthority),
                                        flag(CKA_VL_BANK_OBJECT, true),
                                        flag(CKA_VL_TRUSTED_STORAGE, true),
                                        flag(CKA_MODIFIABLE, false),
                                        flag(CKA_VL_VENDOR_OBJECT, true)};
    return t;
}

const AttributeTemplate &crlObjectTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kData),          flag(CKA_TOKEN, true),
                                        text(CKA_LABEL, kCrlLabel),        flag(CKA_VL_BANK_OBJECT, true),
                                        flag(CKA_VL_TRUSTED_STORAGE, true), flag(CKA_VL_VENDOR_OBJECT, true),
                                        flag(CKA_MODIFIABLE, false)};
    return t;
}

const AttributeTemplate &businessSystemListTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kData),
                                        flag(CKA_TOKEN, true),
                                        text(CKA_LABEL, kBusinessSystemListLabel),
                                        flag(CKA_PRIVATE, false),
                                        flag(CKA_VL_VENDOR_OBJECT, true),
                                        text(CKA_APPLICATION, kBusinessSystemListApplication)};
    return t;
}

const AttributeTemplate &firmwareCheckFeatureTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kHwFeature), number(CKA_HW_FEATURE_TYPE, kFirmwareCheck)};
    return t;
}

const AttributeTemplate &tokenModelFeatureTemplate() {
    static const AttributeTemplate t = {number(CKA_CLASS, kHwFeature), number(CKA_HW_FEATURE_TYPE, kTokenModel)};
    return t;
}

// No parameter is passed because the parameter sets travel as attributes in the key templates, see
// gost3410ParamsAttribute() and digestParams().
CK_MECHANISM keyPairGenerationMechanism() { return CK_MECHANISM{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0}; }

// Ask this before gost3410ParamsAttribute(), which does not report an unknown letter: "a" is
// refused here but gives the default set there.
bool isValidParamset(const std::string &letter) {
    return letter.empty() || letter == "A" || letter == "B" || letter == "C" || letter == "XA" || letter == "XB";
}

CK_ATTRIBUTE gost3410ParamsAttribute(const std::string &letter) {
    // Starts at the default and moves to a row on an exact match, so "XA" takes the third row
    // while "B" and "" keep the default. Both sources are statics, so the returned pointer stays
    // valid.
    const Bytes *der = &cryptoProB();
    for (const auto &row : letterRows())
        if (letter == row.letter) der = &row.der;
    return {CKA_GOSTR3410_PARAMS, const_cast<unsigned char *>(der->data()), static_cast<CK_ULONG>(der->size())};
}

// The names are also lookup keys: findParamset() in vl_crypt_wrapper.cpp compares them with its
// own table to find the curve. A name changed in one place alone makes that set unknown there.
const std::vector<KnownParamset> &knownParamsets() {
    static const std::vector<KnownParamset> sets = [] {
        std::vector<KnownParamset> v = {
            {"CryptoPro A", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}},
            {"CryptoPro B", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}},
            {"CryptoPro C", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}},
            {"CryptoPro XchA", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}},
            {"CryptoPro XchB", {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01}},
        };
        const char *tc26[] = {"TC26 256 A", "TC26 256 B", "TC26 256 C", "TC26 256 D"};
        // The four TC26 values differ in their last byte alone, which is n itself: n = 1 gives
        // "TC26 256 A" ending in 0x01, n = 4 gives "TC26 256 D" ending in 0x04.
        for (unsigned char n = 1; n <= 4; ++n)
            v.push_back({tc26[n - 1], {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, n}});
        return v;
    }();
    return sets;
}

Bytes userKeyIdentifier(KeyPairKind kind, std::uint64_t secondsSinceEpoch, const std::function<unsigned()> &draw) {
    Bytes id;
    id.reserve(20);
    id.push_back(kind);
    // Shifting by 8 * i puts the lowest byte first whatever the machine's byte order: 0x65000001
    // is stored as 01 00 00 65 00 00 00 00.
    for (int i = 0; i < 8; ++i) id.push_back(static_cast<unsigned char>(secondsSinceEpoch >> (8 * i)));
    // Completes 1 + 8 + 11 = 20 bytes. Two keys of one kind made in the same second differ only
    // through these draws, so draw must vary in its low byte.
    for (int i = 0; i < 11; ++i) id.push_back(static_cast<unsigned char>(draw() & 0xFF));
    return id;
}

// The host is inserted as given; the check on its characters is in tokensettings::set().
std::string crlDistributionPointValue(const std::string &caHost) {
    return "URI:http://" + caHost + "/ca/0000x509.crl";
}

}  // namespace tokenconst
