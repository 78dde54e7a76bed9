#pragma once
// The workstation's own token, recognised by its label "RuvevInit". It holds
// the workstation key pair and, once the bank's CA has answered, the
// workstation certificate; with them it issues the certificates of user
// tokens and signs the business-system list.
//
// Issuing and signing use the private key, which the token shows only while
// the user is logged in (the administrator's PIN check leaves the session
// logged in). One administrator token serves every task of a run, so callers
// make each call under one mutex of theirs.
#include "token/classes/token.h"
#include "token/openssl_ptr.h"

#include <QByteArray>
#include <QString>

class AdminToken : public Token {
public:
    using Token::Token;

    // The workstation objects, each required to be on the token exactly
    // once; otherwise BadAdminTokenException with the object's message.
    CK_OBJECT_HANDLE findCertificateObject();
    CK_OBJECT_HANDLE findPrivateKey();
    CK_OBJECT_HANDLE findPublicKey();

    // The workstation certificate as PEM.
    QString certificate();

    // The workstation key pair on the token (parameter set by its letter)
    // and a PKCS#10 request for the bank's CA: a CA key (keyCertSign,
    // cRLSign) with the common CRL distribution point. Throws
    // SettingsException when no CA host is configured.
    QString generateKeyPairAndRequest(const SubjectMap &subject, const QString &paramset);

    // Stores the CA's answer (PEM or DER) as the token's only workstation
    // certificate. A certificate for another key throws KeyNotFoundException,
    // also when a certificate is stored already; a second copy throws
    // CertificateExistsException. A renewal (another certificate for the
    // same key) is stored before the certificate it replaces is removed; when
    // the removal fails the new one is removed again, so a failure at either
    // step leaves the earlier certificate as the only one and throws.
    // Importing a stored certificate again removes any other one beside it
    // (what a renewal cut short by a crash leaves) before it throws.
    void importCertificate(const QByteArray &certificate);

    // A certificate for the PEM request: valid from now (UTC) for 36
    // calendar months, a 127-bit serial from the token's generator, the
    // request's subject, key and extensions plus the authority key
    // identifier, signed with GOST R 34.11-2012 (256 bits) on the token.
    QString issueCertificate(const QString &request);

    // The data as CMS signed data in PEM: attached content, binary, the
    // signer's certificate left out.
    QByteArray signCms(const QByteArray &data);

private:
    // The workstation key pair for OpenSSL, signing on the token; the
    // private key is looked for first.
    EvpPkeyPtr workstationKey();
    CK_OBJECT_HANDLE findUnique(const std::vector<CK_ATTRIBUTE> &objectTemplate, const char *message);
    // Removes the stored workstation certificates other than `kept`.
    void removeCertificatesBut(const std::vector<CK_OBJECT_HANDLE> &stored, CK_OBJECT_HANDLE kept);
};
