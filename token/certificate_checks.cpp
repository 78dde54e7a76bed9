/*
 * Answers yes-or-no questions about X.509 certificates and CRLs with OpenSSL. Inputs are parsed
 * anew on each call into owning pointers, and no state is kept between calls. The chain check
 * builds a path first and looks for revocation in the given CRLs only when that succeeded; whether
 * a CRL carries a known signature is answered separately by isCrlSignedByKnownCertificate.
 */
#include "token/certificate_checks.h"

#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"

#include <openssl/x509v3.h>

namespace {

constexpr long kReasonCertificateHold = 6;
constexpr long kReasonRemoveFromCrl = 8;

// A CA certificate that may sign certificates (OpenSSL reports every usage
// for a certificate without keyUsage) and is either both self-issued and
// self-signed (a root) or neither (an intermediate CA).
bool isSigningCa(const QByteArray &certificate, bool root)
{
    X509Ptr object = readCertificate(certificate);
    const uint32_t flags = X509_get_extension_flags(object.get());
    // Both bits must match exactly. A certificate whose issuer equals its subject but whose key
    // identifiers disagree has EXFLAG_SI alone, so it is neither a root nor an intermediate here.
    const uint32_t selfMade = flags & (EXFLAG_SI | EXFLAG_SS);
    return (flags & EXFLAG_CA) && selfMade == (root ? (EXFLAG_SI | EXFLAG_SS) : 0)
           && (X509_get_key_usage(object.get()) & KU_KEY_CERT_SIGN);
}

// No reason extension reads as -1, which revokes like any other reason.
long revocationReason(X509_REVOKED *entry)
{
    using EnumeratedPtr = std::unique_ptr<ASN1_ENUMERATED, OpenSslDeleter<ASN1_ENUMERATED_free>>;
    EnumeratedPtr reason(
        static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr)));
    return reason ? ASN1_ENUMERATED_get(reason.get()) : -1;
}

bool isRevokedBy(X509_CRL *crl, X509 *certificate, bool acceptHold)
{
    X509_REVOKED *entry = nullptr;
    // The lookup matches serial number and issuer name, so the same serial in another CA's CRL
    // finds nothing. It returns 2 for a removeFromCRL entry, which the switch then sorts out.
    if (X509_CRL_get0_by_cert(crl, &entry, certificate) == 0 || !entry)
        return false;
    switch (revocationReason(entry)) {
    case kReasonRemoveFromCrl: return false;
    case kReasonCertificateHold: return !acceptHold;
    default: return true;
    }
}

}  // namespace

bool isCaCertificate(const QByteArray &certificate)
{
    return isSigningCa(certificate, false);
}

bool isRootCertificate(const QByteArray &certificate)
{
    return isSigningCa(certificate, true);
}

bool isCertificateTimeValid(const QByteArray &certificate)
{
    X509Ptr object = readCertificate(certificate);
    // X509_cmp_current_time returns 1 for a later time, -1 for one not later than now and 0 on an
    // error, so 0 sets neither flag.
    const bool notYetValid = X509_cmp_current_time(X509_get0_notBefore(object.get())) > 0;
    const bool expired = X509_cmp_current_time(X509_get0_notAfter(object.get())) < 0;
    return !notYetValid && !expired;
}

bool verifyCertificateChain(const QByteArray &certificate, const CertificateList &trusted,
                            const CertificateList &untrusted, const std::vector<QByteArray> &crls,
                            bool acceptHold)
{
    X509Ptr object = readCertificate(certificate);
    X509StorePtr store = makeX509Store(trusted);
    X509StackPtr stack = makeX509Stack(untrusted);
    if (!verifyWithStore(store.get(), object.get(), stack.get(), false, 0).valid)
        return false;

    bool valid = true;
    // One revoking CRL decides the answer, yet the loop reads the rest too.
    for (const QByteArray &crlBytes : crls) {
        X509CrlPtr crl = readCrl(crlBytes);
        if (isRevokedBy(crl.get(), object.get(), acceptHold))
            valid = false;
    }
    return valid;
}

bool isCrlSignedByKnownCertificate(const QByteArray &crl, const CertificateList &certificates)
{
    X509StorePtr store = makeX509Store(certificates);
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context)
        throw OpenSslException("X509_STORE_CTX_new");
    // No certificate is given because the context serves only to look up an issuer in the store.
    if (X509_STORE_CTX_init(context.get(), store.get(), nullptr, nullptr) != 1)
        throw OpenSslException("X509_STORE_CTX_init");

    X509CrlPtr object = readCrl(crl);
    X509ObjectPtr issuer(
        X509_STORE_CTX_get_obj_by_subject(context.get(), X509_LU_X509, X509_CRL_get_issuer(object.get())));
    if (!issuer)
        return false;
    EvpPkeyPtr key(X509_get_pubkey(X509_OBJECT_get0_X509(issuer.get())));
    if (!key)
        throw OpenSslException("X509_get_pubkey");
    // A wrong signature gives 0 and a failed check may give a negative number; both read as false.
    return X509_CRL_verify(object.get(), key.get()) > 0;
}
