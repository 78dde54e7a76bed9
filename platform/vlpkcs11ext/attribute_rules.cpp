/*
 * Decides which Cryptoki attributes an object may carry and who may set or change them, answering
 * with a CKR_ code and modifying nothing. Constant lists of attribute types hold the rules; the
 * storage and key lists are shared, and each object class adds its own. The membership check tests
 * a whole template against those lists, and the change check runs it first, before its own rules
 * on fixed values, export and trust. The checks for generation records and vouching marks never
 * look at the object's class, so they do not replace the membership check.
 */
#include "platform/vlpkcs11ext/attribute_rules.h"

#include <algorithm>
#include <initializer_list>

namespace vlp11 {

namespace {

using TypeList = std::initializer_list<CK_ATTRIBUTE_TYPE>;

bool listed(TypeList list, CK_ATTRIBUTE_TYPE type) { return std::find(list.begin(), list.end(), type) != list.end(); }

// Every storage object.
constexpr TypeList kStorage = {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_COPYABLE, CKA_DESTROYABLE};

constexpr TypeList kData = {CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE, CKA_VL_VENDOR_OBJECT, CKA_VL_BANK_OBJECT,
                            CKA_VL_TRUSTED_STORAGE,
                            // a CRL: the trusted root it chains to and the chain below that root
                            CKA_VL_ROOT_HANDLE, CKA_VL_CHAIN};

// X.509 public-key certificates, the only kind the workstation writes.
constexpr TypeList kCertificate = {
    CKA_CERTIFICATE_TYPE, CKA_TRUSTED, CKA_CERTIFICATE_CATEGORY, CKA_CHECK_VALUE, CKA_START_DATE, CKA_END_DATE,
    CKA_PUBLIC_KEY_INFO, CKA_SUBJECT, CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE, CKA_URL,
    CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY, CKA_JAVA_MIDP_SECURITY_DOMAIN,
    CKA_NAME_HASH_ALGORITHM, CKA_VL_VENDOR_OBJECT, CKA_VL_BANK_OBJECT, CKA_VL_TRUSTED_STORAGE};

// Every key, then each kind of key with its GOST domain parameters.
constexpr TypeList kKey = {CKA_KEY_TYPE, CKA_ID,    CKA_START_DATE,         CKA_END_DATE,
                           CKA_DERIVE,   CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_ALLOWED_MECHANISMS};
constexpr TypeList kPublicKey = {CKA_SUBJECT,         CKA_ENCRYPT,          CKA_VERIFY,          CKA_VERIFY_RECOVER,
                                 CKA_WRAP,            CKA_TRUSTED,          CKA_WRAP_TEMPLATE,   CKA_PUBLIC_KEY_INFO,
                                 CKA_VALUE,           CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS, CKA_GOST28147_PARAMS,
                                 CKA_VL_VENDOR_OBJECT};
// CKA_VL_EXPORTABLE is listed for this class alone, so on any other class it is refused as
// inconsistent.
constexpr TypeList kPrivateKey = {
    CKA_SUBJECT,          CKA_SENSITIVE,        CKA_DECRYPT,          CKA_SIGN,
    CKA_SIGN_RECOVER,     CKA_UNWRAP,           CKA_EXTRACTABLE,      CKA_ALWAYS_SENSITIVE,
    CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED, CKA_UNWRAP_TEMPLATE, CKA_ALWAYS_AUTHENTICATE,
    CKA_PUBLIC_KEY_INFO,  CKA_VALUE,            CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS,
    CKA_GOST28147_PARAMS, CKA_VL_VENDOR_OBJECT, CKA_VL_EXPORTABLE};
// CKA_VL_VENDOR_OBJECT is absent here, unlike in the other two key lists, so a secret key cannot
// carry that mark.
constexpr TypeList kSecretKey = {CKA_SENSITIVE,        CKA_ENCRYPT,          CKA_DECRYPT,       CKA_SIGN,
                                 CKA_VERIFY,           CKA_WRAP,             CKA_UNWRAP,        CKA_EXTRACTABLE,
                                 CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_CHECK_VALUE,  CKA_WRAP_WITH_TRUSTED,
                                 CKA_TRUSTED,          CKA_WRAP_TEMPLATE,    CKA_UNWRAP_TEMPLATE, CKA_VALUE,
                                 CKA_VALUE_LEN,        CKA_GOST28147_PARAMS};

// The hardware features the module shows (they are never written).
constexpr TypeList kHardwareFeature = {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_HW_FEATURE_TYPE, CKA_VL_MODEL_FAMILY,
                                       CKA_VL_MODEL_REVISION, CKA_VL_FIRMWARE_STATUS};

bool belongs(CK_OBJECT_CLASS cls, CK_ATTRIBUTE_TYPE type) {
    switch (cls) {
    case CKO_DATA: return listed(kStorage, type) || listed(kData, type);
    case CKO_CERTIFICATE: return listed(kStorage, type) || listed(kCertificate, type);
    case CKO_PUBLIC_KEY: return listed(kStorage, type) || listed(kKey, type) || listed(kPublicKey, type);
    case CKO_PRIVATE_KEY: return listed(kStorage, type) || listed(kKey, type) || listed(kPrivateKey, type);
    case CKO_SECRET_KEY: return listed(kStorage, type) || listed(kKey, type) || listed(kSecretKey, type);
    // Hardware features do not take the storage list: CKA_LABEL, for example, does not belong to
    // them.
    case CKO_HW_FEATURE: return listed(kHardwareFeature, type);
    // A class outside these six owns no attributes, so any non-empty template for it fails.
    default: return false;
    }
}

// True when at least one class accepts the type. A class added to belongs() must be added to this
// loop too, or attributes that only it has would be reported as invalid types.
bool known(CK_ATTRIBUTE_TYPE type) {
    for (CK_OBJECT_CLASS cls : {CKO_DATA, CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_SECRET_KEY, CKO_HW_FEATURE})
        if (belongs(cls, type)) return true;
    return false;
}

// These four also stand in kFixedAfterCreation, so a later change cannot write them either.
constexpr TypeList kGenerationRecords = {CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_KEY_GEN_MECHANISM};

// Set when the object is made and never changed afterwards: what it is, its
// key material, how its key is protected and where it came from.
constexpr TypeList kFixedAfterCreation = {
    CKA_CLASS,       CKA_KEY_TYPE,          CKA_VALUE,           CKA_TOKEN,          CKA_PRIVATE,
    CKA_MODIFIABLE,  CKA_GOSTR3410_PARAMS,  CKA_GOSTR3411_PARAMS, CKA_CERTIFICATE_TYPE, CKA_HW_FEATURE_TYPE,
    CKA_SENSITIVE,   CKA_EXTRACTABLE,       CKA_LOCAL,           CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE,
    CKA_KEY_GEN_MECHANISM, CKA_VALUE_LEN,   CKA_VL_VENDOR_OBJECT, CKA_VL_BANK_OBJECT, CKA_VL_TRUSTED_STORAGE};

// Flags that let a private key leave the token once they are TRUE.
constexpr TypeList kExportFlags = {CKA_VL_EXPORTABLE};

}  // namespace

// An unknown type outranks a misplaced one, wherever it stands. For CKO_DATA, a template with
// CKA_SIGN followed by an unknown type first records CKR_TEMPLATE_INCONSISTENT, then returns
// CKR_ATTRIBUTE_TYPE_INVALID. An empty template passes.
CK_RV checkAttributesBelong(CK_OBJECT_CLASS cls, const Attributes &attrs) {
    CK_RV rv = CKR_OK;
    for (const auto &a : attrs.items()) {
        if (!known(a.type)) return CKR_ATTRIBUTE_TYPE_INVALID;
        // Only remembered, not returned, because a later attribute may still be unknown.
        if (!belongs(cls, a.type)) rv = CKR_TEMPLATE_INCONSISTENT;
    }
    return rv;
}

// Presence alone is refused, whatever the value: even CKA_LOCAL set to FALSE fails.
CK_RV checkNoGenerationRecords(const Attributes &tmpl) {
    for (const auto &a : tmpl.items())
        if (listed(kGenerationRecords, a.type)) return CKR_ATTRIBUTE_READ_ONLY;
    return CKR_OK;
}

// Only a mark set to TRUE needs authority. A user generating a key may set CKA_VL_VENDOR_OBJECT
// but not CKA_TRUSTED; the same user with keyGeneration false may set neither.
CK_RV checkVouchingMarks(const Attributes &tmpl, Writer writer, bool keyGeneration) {
    const bool officer = writer == Writer::SecurityOfficer;
    for (CK_ATTRIBUTE_TYPE mark : {CKA_TRUSTED, CKA_VL_TRUSTED_STORAGE, CKA_VL_BANK_OBJECT})
        if (tmpl.flag(mark, false) && !officer) return CKR_ATTRIBUTE_READ_ONLY;
    const bool userMakesKey = keyGeneration && writer == Writer::User;
    if (tmpl.flag(CKA_VL_VENDOR_OBJECT, false) && !officer && !userMakesKey) return CKR_ATTRIBUTE_READ_ONLY;
    return CKR_OK;
}

CK_RV checkChanges(const Attributes &object, const Attributes &changes, Writer writer) {
    // The class comes from the stored object, not from the changes, which therefore cannot choose
    // the rules they are judged by.
    const auto cls = object.ulong(CKA_CLASS);
    if (!cls) return CKR_GENERAL_ERROR;  // every stored object has its class
    // Relies on CKR_OK being zero. Running first, it reports an unknown type even when a read-only
    // attribute precedes it.
    if (CK_RV rv = checkAttributesBelong(*cls, changes)) return rv;
    for (const auto &a : changes.items()) {
        if (listed(kFixedAfterCreation, a.type)) return CKR_ATTRIBUTE_READ_ONLY;
        // Only the step from FALSE to TRUE is refused. Repeating TRUE on an object that already
        // has it, or going back to FALSE, passes.
        if (listed(kExportFlags, a.type) && changes.flag(a.type, false) && !object.flag(a.type, false))
            return CKR_ATTRIBUTE_READ_ONLY;
    }
    // CKA_TRUSTED is not in the fixed list, unlike the other vouching marks, so an officer can
    // still grant it after creation and this test keeps other writers from doing so.
    if (changes.flag(CKA_TRUSTED, false) && writer != Writer::SecurityOfficer) return CKR_ATTRIBUTE_READ_ONLY;
    return CKR_OK;
}

}  // namespace vlp11
