/*
 * Runs the workstation's own token: it makes the key pair and request, stores the CA's answer, and
 * then uses both to issue user certificates and sign data. The order is generateKeyPairAndRequest,
 * importCertificate, then issueCertificate or signCms, because import compares against the stored
 * public key and issuing reads the stored certificate. The objects are looked up on the token at
 * each use, so their handles are not cached here. Signing goes through an EVP key that wraps the
 * two token handles.
 */
#include "token/classes/admin_token.h"

#include "token/certificate_fields.h"
#include "token/classes/crl_distribution_point.h"
#include "token/classes/issuing_values.h"
#include "token/classes/pem_text.h"
#include "token/exceptions.h"
#include "token/extension_values.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"
#include "token/pem_der.h"
#include "token/pkcs11_module.h"
#include "token/token_constants.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

namespace {

constexpr size_t kSerialBytes = 16;
// More workstation certificates than a token ever held, even one damaged
// before renewals replaced the certificate.
constexpr CK_ULONG kMostStoredCertificates = 16;

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;

// The attribute points into the array instead of copying it, so the array must outlive the
// attribute and stay unchanged.
CK_ATTRIBUTE valueAttribute(QByteArray &value)
{
    return {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())};
}

}  // namespace

CK_OBJECT_HANDLE AdminToken::findUnique(const std::vector<CK_ATTRIBUTE> &objectTemplate, const char *message)
{
    // A limit of two is enough to tell one object from several; none and two both throw.
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(session(), objectTemplate, 2);
    if (found.size() != 1)
        throw BadAdminTokenException(message);
    return found.front();
}

CK_OBJECT_HANDLE AdminToken::findCertificateObject()
{
    return findUnique(tokenconst::workstationCertificateTemplate(),
                      "Не найден сертификат Ruvuzu Viredevezaziz, или их больше одного");
}

CK_OBJECT_HANDLE AdminToken::findPrivateKey()
{
    return findUnique(tokenconst::workstationPrivateKeyTemplate(),
                      "Не найден закрытый ключ Тельва Инициализации, или их больше одного");
}

CK_OBJECT_HANDLE AdminToken::findPublicKey()
{
    return findUnique(tokenconst::workstationPublicKeyTemplate(),
                      "Не найден открытый ключ Тельва Инициализации, или их больше одного");
}

EvpPkeyPtr AdminToken::workstationKey()
{
    // The private key comes first, so a token with neither key, or a session that is not logged
    // in, is reported by the private key's message.
    const CK_OBJECT_HANDLE privateKey = findPrivateKey();
    const CK_OBJECT_HANDLE publicKey = findPublicKey();
    EvpPkeyPtr key(vl_eng_p11_key_pair_wrap(engineSession(), privateKey, publicKey));
    if (!key)
        throw OpenSslException("vl_eng_p11_key_pair_wrap");
    return key;
}

QString AdminToken::certificate()
{
    return textUpToZero(certificateToPem(attributeValue(findCertificateObject(), CKA_VALUE)));
}

QString AdminToken::generateKeyPairAndRequest(const SubjectMap &subject, const QString &paramset)
{
    // Fetched before any key is made, so a missing host throws with the token unchanged. The
    // string must also stay alive while extensions holds its c_str().
    const std::string crlPoint = crlDistributionPoint();
    const ExtensionsByNid extensions = {
        {NID_key_usage, "critical, nonRepudiation, digitalSignature, keyCertSign, cRLSign"},
        {tokenconst::kSubjectKeyIdentifierNid, tokenconst::kSubjectKeyIdentifierValue},
        {tokenconst::kCrlDistributionPointsNid, crlPoint.c_str()},
        {NID_basic_constraints, "critical, CA:TRUE"},
    };
    std::vector<CK_ATTRIBUTE> publicTemplate = tokenconst::workstationPublicKeyTemplate();
    std::vector<CK_ATTRIBUTE> privateTemplate = tokenconst::workstationPrivateKeyTemplate();
    publicTemplate.push_back(tokenconst::gost3410ParamsAttribute(paramset.toStdString()));
    privateTemplate.push_back(tokenconst::gost3410ParamsAttribute(paramset.toStdString()));
    return Token::generateKeyPairAndRequest(tokenconst::keyPairGenerationMechanism(), publicTemplate, privateTemplate,
                                            subject, extensions, {});
}

void AdminToken::importCertificate(const QByteArray &certificate)
{
    const QByteArray pem = certificateToPem(certificate);
    // The certificate is read before the token (the operands of != have no
    // order), and the key comes before the duplicate: a certificate for
    // another key is that failure even when a certificate is stored already.
    const QByteArray certificateKey = certificatePublicKey(pem);
    if (certificateKey != attributeValue(findPublicKey(), CKA_VALUE))
        throw KeyNotFoundException("Не удается найти ключевую пару для сертификата Администратора");

    // PEM and DER input end as the same DER bytes here, so the duplicate search below can compare
    // values. The attributes point into der, which therefore must stay in scope until
    // createObject.
    QByteArray der = certificateToDer(pem);
    std::vector<CK_ATTRIBUTE> attributes = tokenconst::workstationCertificateTemplate();
    attributes.push_back(valueAttribute(der));
    // Listed before the new object exists, so the handles are those of earlier certificates only.
    const std::vector<CK_OBJECT_HANDLE> stored =
        findObjects(session(), tokenconst::workstationCertificateTemplate(), kMostStoredCertificates);
    // The template includes the DER value, so only an identical certificate matches, and one hit
    // is enough.
    const std::vector<CK_OBJECT_HANDLE> same = findObjects(session(), attributes, 1);
    if (!same.empty()) {
        // A renewal cut short between its two steps left the earlier
        // certificate beside this one: importing this one again ends it.
        removeCertificatesBut(stored, same.front());
        throw CertificateExistsException("Сертификат уже существует");
    }

    // Issuing finds the certificate only while it is the only one, so the
    // token must never keep two; and until the new one is stored, the
    // earlier one is what keeps the token usable.
    const CK_OBJECT_HANDLE added = createObject(attributes);
    try {
        removeCertificatesBut(stored, added);
    } catch (...) {
        try {
            destroyObject(added);
        } catch (const std::exception &) {
            // The first failure is the one to report; the token then holds
            // both and reads as damaged until the import is repeated.
        }
        // With the inner handler finished, this rethrows the failure from removeCertificatesBut,
        // not the one from destroyObject.
        throw;
    }
}

void AdminToken::removeCertificatesBut(const std::vector<CK_OBJECT_HANDLE> &stored, CK_OBJECT_HANDLE kept)
{
    // After a new import the kept handle is not in the list and every entry is to go; on a
    // repeated import it can be in the list and is skipped.
    for (const CK_OBJECT_HANDLE object : stored)
        if (object != kept)
            destroyObject(object);
}

QString AdminToken::issueCertificate(const QString &request)
{
    const ValidityPeriod validity = validityFrom(QDateTime::currentDateTimeUtc());
    const ExtensionsByNid issuerExtensions = {{NID_authority_key_identifier, "keyid"}};
    // The certificate is read first, so a token without one fails before random bytes are drawn or
    // a key is looked up.
    const QString issuer = certificate();
    const std::vector<unsigned char> serial = certificateSerialFromRandom(generateRandom(kSerialBytes));

    startWithCleanOpenSslErrors();
    X509Ptr issued = makeCertificateFromRequest(request.toUtf8(), issuer.toUtf8(), serial,
                                                generalizedTimeString(validity.notBefore),
                                                generalizedTimeString(validity.notAfter), issuerExtensions);
    // OpenSSL has no built-in function for this GOST digest, so it is found by name among the
    // registered ones.
    const EVP_MD *digest = EVP_get_digestbyname(OBJ_nid2sn(NID_id_GostR3411_2012_256));
    EvpPkeyPtr key = workstationKey();
    MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key.get()) != 1)
        throw OpenSslException(ERR_get_error(), "EVP_DigestSignInit");
    // The result is the signature length on success. This is the step at which the token signs, so
    // a token failure surfaces under this name.
    if (X509_sign_ctx(issued.get(), context.get()) <= 0)
        throw OpenSslException(ERR_get_error(), "X509_sign_ctx");
    return textUpToZero(toPemCertificate(issued.get(), Encoding::Pem));
}

QByteArray AdminToken::signCms(const QByteArray &data)
{
    startWithCleanOpenSslErrors();
    EvpPkeyPtr key = workstationKey();
    BioPtr content = memoryBio(data);
    const QByteArray certificateDer = attributeValue(findCertificateObject(), CKA_VALUE);
    // d2i_X509 moves the pointer it is given, hence a separate cursor.
    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(certificateDer.constData());
    X509Ptr signer(d2i_X509(nullptr, &cursor, certificateDer.size()));
    if (!signer)
        throw OpenSslException("d2i_X509");

    // CMS_BINARY keeps line endings as they are, CMS_NOCERTS omits the signer's certificate, and
    // without CMS_DETACHED the content is embedded.
    const int flags = CMS_BINARY | CMS_NOCERTS;
    CmsPtr cms(CMS_sign(signer.get(), key.get(), nullptr, content.get(), flags));
    if (!cms)
        throw OpenSslException("CMS_sign");
    BioPtr out = newMemoryBio();
    // Without CMS_STREAM the structure was completed by CMS_sign, so this only encodes it and does
    // not read content again.
    if (PEM_write_bio_CMS_stream(out.get(), cms.get(), content.get(), CMS_BINARY) != 1)
        throw OpenSslException("PEM_write_bio_CMS_stream");
    (void)BIO_flush(out.get());
    return memoryBioContent(out.get());
}
