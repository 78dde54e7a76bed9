#pragma once
// Verified certificate chains over OpenSSL's X509_STORE verification:
// trusted lists (roots) become a store, untrusted lists (CA certificates) a
// stack. Certificates and CRLs are PEM or DER byte arrays.
#include "token/openssl_ptr.h"

#include <QByteArray>

#include <vector>

using CertificateList = std::vector<QByteArray>;

// OpenSslException "X509_STORE_new" / "X509_STORE_add_cert".
X509StorePtr makeX509Store(const CertificateList &certificates);
// Every certificate in order; OpenSslException "sk_X509_new_null" / "sk_X509_push".
X509StackPtr makeX509Stack(const CertificateList &certificates);

// The verdict of one X509_verify_cert and the context it was computed in.
struct VerificationResult {
    bool valid = false;
    X509StoreCtxPtr context;
};

// Verifies the certificate against the store with the untrusted stack as
// helpers. No verification flags are set, so no CRL is looked at. With
// withPurpose the purpose is checked, and a purpose failure is forgiven for
// certificates whose extended key usage allows any usage (or is absent).
VerificationResult verifyWithStore(X509_STORE *store, X509 *certificate, STACK_OF(X509) *untrusted,
                                   bool withPurpose, int purpose);

// The first certificate of the list whose subject equals the CRL's issuer;
// null when there is none.
X509Ptr findIssuerCertificate(const QByteArray &crl, const CertificateList &certificates);

// The verified chain from the certificate up to its trust anchor (checked for
// the CRL-signing purpose); without keepRoot the anchor is left out. Null
// when the certificate does not verify.
X509StackPtr buildCertificateChain(const CertificateList &trusted, const CertificateList &untrusted,
                                   const QByteArray &certificate, bool keepRoot);
// The verified chain, anchor kept, of the certificate that issued the CRL,
// looked for among the trusted list first, then the untrusted list. Throws
// std::runtime_error "Can't find CRL issuer cert" when neither has it.
X509StackPtr buildCrlIssuerChain(const QByteArray &crl, const CertificateList &trusted,
                                 const CertificateList &untrusted);
