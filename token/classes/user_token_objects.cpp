// A user token's key pairs, requests, certificates and data objects.
#include "token/classes/crl_distribution_point.h"
#include "token/classes/user_key_pairs.h"
#include "token/classes/user_token.h"
#include "token/crl_token_chain.h"
#include "token/extension_values.h"
#include "token/openssl_io.h"
#include "token/pem_der.h"
#include "token/pkcs11_module.h"

#include <openssl/objects.h>

#include <QDateTime>

#include <cstring>
#include <random>

namespace {

// The tail of a key identifier needs no secrecy, only variety.
unsigned drawIdentifierByte()
{
    // One generator per thread, seeded on the thread's first call, so concurrent key generation
    // needs no lock.
    thread_local std::minstd_rand generator(std::random_device{}());
    return static_cast<unsigned>(generator());
}

// The attribute borrows the vector's buffer. The vector must outlive the PKCS#11 call and must not
// be resized after this, or the pointer dangles.
CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, std::vector<unsigned char> &bytes)
{
    return {type, bytes.data(), static_cast<CK_ULONG>(bytes.size())};
}

// The same borrowing for a QByteArray. The non-const data() detaches shared contents first, so the
// pointer refers to this array's own buffer.
CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, QByteArray &bytes)
{
    return {type, bytes.data(), static_cast<CK_ULONG>(bytes.size())};
}

CK_ATTRIBUTE labelAttribute(const char *label)
{
    return {CKA_LABEL, const_cast<char *>(label), static_cast<CK_ULONG>(std::strlen(label))};
}

}  // namespace

// Collects the key templates, extensions and subject that depend on the kind of key pair, then
// leaves generation and the request to Token. keyId is an output that is filled before generation
// starts, so it holds the new identifier even when a later step throws.
QString UserToken::generateKeyPairAndRequest(tokenconst::KeyPairKind kind, std::vector<unsigned char> &keyId,
                                             const QString &paramset)
{
    // The clock is read once, so the key identifier and the request's common name carry the same
    // moment.
    const QDateTime now = QDateTime::currentDateTime();
    keyId = tokenconst::userKeyIdentifier(kind, static_cast<std::uint64_t>(now.toSecsSinceEpoch()),
                                          drawIdentifierByte);
    const UserKeyPairProfile profile = userKeyPairProfile(kind);

    std::vector<CK_ATTRIBUTE> publicTemplate = tokenconst::userPublicKeyTemplate();
    std::vector<CK_ATTRIBUTE> privateTemplate = tokenconst::userPrivateKeyTemplate();
    for (auto *keyTemplate : {&publicTemplate, &privateTemplate}) {
        // Both halves get the same CKA_ID, which is how PKCS#11 applications match a private key
        // with its public key and certificate.
        keyTemplate->push_back(bytesAttribute(CKA_ID, keyId));
        keyTemplate->push_back(tokenconst::gost3410ParamsAttribute(paramset.toStdString()));
    }
    // Only the public label is tested, so a profile that sets it must set the private label as
    // well: labelAttribute calls strlen on both.
    if (profile.publicLabel != nullptr) {
        publicTemplate.push_back(labelAttribute(profile.publicLabel));
        privateTemplate.push_back(labelAttribute(profile.privateLabel));
    }

    // The map below keeps only the c_str() pointer, so this string needs a name and must last
    // until the request is built.
    const std::string crlPoint = crlDistributionPoint();
    ExtensionsByNid extensions = {
        {tokenconst::kSubjectKeyIdentifierNid, tokenconst::kSubjectKeyIdentifierValue},
        {NID_basic_constraints, "CA:FALSE"},
        {tokenconst::kCrlDistributionPointsNid, crlPoint.c_str()},
    };
    if (profile.keyUsage != nullptr)
        extensions.emplace(NID_key_usage, profile.keyUsage);

    // The raw extensions' objects must live until the request is built.
    const Asn1ObjectPtr labelObject = objectFromText(kTlsLabelExtensionOid);
    // Created even when the profile has no transport usage: the map stores a bare pointer, and an
    // object local to the if below would be freed before the request is built.
    const Asn1ObjectPtr usageObject = objectFromNid(NID_ext_key_usage);
    RawExtensions rawExtensions = {
        {labelObject.get(), utf8StringDer(kTlsLabelExtensionOid, tlsLabel().toStdString())},
    };
    if (profile.transportUsage)
        rawExtensions.emplace(usageObject.get(), extendedKeyUsageDer({kTransportKeyUsageOid}));

    const SubjectMap subject = {{"commonName", userRequestCommonName(kind, now)}};
    return Token::generateKeyPairAndRequest(tokenconst::keyPairGenerationMechanism(), publicTemplate, privateTemplate,
                                            subject, extensions, rawExtensions);
}

void UserToken::writeCertificate(const QByteArray &certificate, const std::vector<unsigned char> &keyId)
{
    // CK_ATTRIBUTE wants a writable pointer, so the const identifier is copied into a local that
    // lives until the object is created.
    std::vector<unsigned char> id = keyId;
    std::vector<CK_ATTRIBUTE> objectTemplate = tokenconst::userCertificateTemplate();
    objectTemplate.push_back(bytesAttribute(CKA_ID, id));
    asSecurityOfficer([&] { createCertificateObject(certificate, objectTemplate); });
}

void UserToken::importCaCertificate(const QByteArray &certificate)
{
    asSecurityOfficer([&] { createCertificateObject(certificate, tokenconst::caCertificateTemplate()); });
}

// Stores the CRL together with its tie to a trusted root already on the token. The chain is built
// and the root looked up before the write, so a CRL with no verifiable chain, or whose root is not
// on the token, throws before anything is created.
void UserToken::importCrl(const QByteArray &crl, const std::vector<Certificate> &roots,
                          const std::vector<Certificate> &caCertificates)
{
    CrlIssuerChainDer chain = crlIssuerChainDer(crl, roots, caCertificates);
    std::vector<CK_ATTRIBUTE> rootTemplate = tokenconst::trustedRootTemplate();
    // The root is searched for by its exact DER value, so another certificate with the same
    // subject name does not match.
    rootTemplate.push_back(bytesAttribute(CKA_VALUE, chain.rootDer));
    CK_ULONG rootObject = trustedRootObjectForCrl(findObjects(session(), rootTemplate, 1));

    // The input may be PEM or DER, but the token gets DER. readCrlDer throws when the CRL does not
    // survive being written and read back.
    QByteArray crlDer = readCrlDer(crl);
    std::vector<CK_ATTRIBUTE> attributes = tokenconst::crlObjectTemplate();
    attributes.push_back(bytesAttribute(CKA_VALUE, crlDer));
    // The attribute holds the address of the local handle, which must stay in scope until
    // createObject has run.
    attributes.push_back({CKA_VL_ROOT_HANDLE, &rootObject, sizeof rootObject});
    // The value is empty when the root itself issued the CRL.
    attributes.push_back(bytesAttribute(CKA_VL_CHAIN, chain.intermediatesDer));
    asSecurityOfficer([&] { createObject(attributes); });
}

void UserToken::importBusinessSystems(const QByteArray &signedList)
{
    // An empty list is no error: nothing is written, and objects on the token stay as they are.
    if (signedList.isEmpty())
        return;
    QByteArray value = signedList;
    std::vector<CK_ATTRIBUTE> attributes = tokenconst::businessSystemListTemplate();
    attributes.push_back(bytesAttribute(CKA_VALUE, value));
    asSecurityOfficer([&] { createObject(attributes); });
}
