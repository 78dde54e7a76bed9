#pragma once
// Checks the workstation makes before it writes certificates and CRLs to
// tokens. Certificates and CRLs are PEM or DER byte arrays.
#include "token/certificate_chain.h"

#include <QByteArray>

#include <vector>

// A CA certificate that is not self-issued or self-signed and may sign
// certificates (a certificate without keyUsage may).
bool isCaCertificate(const QByteArray &certificate);
// A self-issued, self-signed CA certificate that may sign certificates.
bool isRootCertificate(const QByteArray &certificate);
// Now lies within notBefore..notAfter; a time OpenSSL cannot compare does not
// fail the check.
bool isCertificateTimeValid(const QByteArray &certificate);

// The certificate chains to the trusted list (helped by the untrusted one)
// and none of the CRLs revokes it. A CRL entry with reason removeFromCRL does
// not revoke; certificateHold revokes unless acceptHold; any other reason or
// none revokes. The CRLs' own signatures, issuers and dates are not checked
// here (see isCrlSignedByKnownCertificate).
bool verifyCertificateChain(const QByteArray &certificate, const CertificateList &trusted,
                            const CertificateList &untrusted, const std::vector<QByteArray> &crls,
                            bool acceptHold);

// The CRL verifies with the public key of the list's certificate whose
// subject is the CRL's issuer.
bool isCrlSignedByKnownCertificate(const QByteArray &crl, const CertificateList &certificates);
