#pragma once
// A token the workstation initialises or updates for a bank user.
//
// Before its reconnection a user token is formatted with PIN profiles, gets
// the bank's trusted roots and, when the run has them, firmware images
// (whose signatures are first checked in software against the token's
// verification key). After the reconnection, on the object the monitor
// registered for the token that came back: the wait for the token's own
// firmware check, two key pairs with requests, their certificates, the CA
// certificates, the CRLs and the signed business-system list, and finally
// the factory PINs are locked.
//
// Objects that carry the bank's trust flags (trusted roots, certificates,
// CRLs, the business-system list) are written with the security officer
// logged in (factory administrator PIN), so the token takes the flags from
// the workstation only.
#include "token/certificate.h"
#include "token/classes/pin_puk_record.h"
#include "token/classes/token.h"
#include "token/token_constants.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

struct FirmwareImage;

// The token's key for firmware signatures, as the token gives it.
struct SoftwareVerificationKey {
    std::vector<unsigned char> paramset;  // DER of the GOST R 34.10 parameter set's OID
    std::vector<unsigned char> value;     // the public key, x || y little-endian
};

class UserToken : public Token {
public:
    UserToken(CK_SLOT_ID slot, const QString &serial);

    // Formats the token with profilesCount PIN profiles whose PINs (6 digits)
    // and PUKs (12 digits) come from the token's random generator, and fills
    // one record per profile. The token has no session when the vendor call
    // fails.
    void format(std::vector<PinPukRecord> &records, int profilesCount);
    // Writes all roots into the token's trusted storage in one call;
    // nothing happens for an empty list.
    void importRootCertificates(const std::vector<Certificate> &roots);

    // Writes each image's whole file in order, then opens a new session. A
    // failure (Pkcs11Exception "C_EX_SlotManage") leaves the token without a
    // session (reopenSession is the way back).
    void updateFirmware(const std::vector<FirmwareImage> &images);
    // Pkcs11Exception "C_EX_SlotManage" when the token cannot give it.
    SoftwareVerificationKey softwareVerificationKey();
    // "Ключ проверки ПО:\nПарамсет <name>: <der>\nЗначение: <value>", the
    // byte strings in colon hex.
    QString softwareVerificationKeyText();
    // Returns when the image's signature verifies against the token's
    // verification key; VlCryptException otherwise.
    void verifyFirmwareSignature(const FirmwareImage &image);

    // Waits for the token's own check of newly written firmware, polling
    // once a second. After the time-out the token's reader is restarted
    // through the device service and the monitor rescanned, and the token
    // that comes back is polled again for as long. True only when a check
    // reported success; the status last read stays in firmwareCheckStatus.
    bool waitFirmwareCheck(int timeoutMs);
    // The status last read (0 until one was read).
    CK_ULONG firmwareCheckStatus() const { return firmwareCheckStatus_.load(); }

    // Presents the factory administrator PIN as the user and the factory user
    // PIN as the security officer until the token locks each. A PIN that is
    // accepted, or a token that never locks, throws Pkcs11Exception "C_Login".
    void blockDefaultPins();

    // A key pair of the kind (parameter set by its letter) and its PEM
    // request; keyId receives the pair's 20-byte identifier. Throws
    // SettingsException when no CA host is configured.
    QString generateKeyPairAndRequest(tokenconst::KeyPairKind kind, std::vector<unsigned char> &keyId,
                                      const QString &paramset);
    // The certificate issued for the key pair with that identifier.
    void writeCertificate(const QByteArray &certificate, const std::vector<unsigned char> &keyId);
    void importCaCertificate(const QByteArray &certificate);
    // The CRL, tied to the trusted root on the token that its issuer chains
    // to, with the chain's certificates below the root. Throws
    // std::runtime_error when the issuer cannot be chained to one of the
    // roots or that root is not on the token.
    void importCrl(const QByteArray &crl, const std::vector<Certificate> &roots,
                   const std::vector<Certificate> &caCertificates);
    // The signed list's bytes unchanged; nothing for an empty list.
    void importBusinessSystems(const QByteArray &signedList);

private:
    // Runs the write with the security officer logged in, then logs out
    // (a failing logout goes to standard error only).
    void asSecurityOfficer(const std::function<void()> &write);
    // One look at the firmware-check feature object; false when there is not
    // exactly one or its status cannot be read.
    bool readFirmwareCheck(CK_ULONG &status);
    bool pollFirmwareCheck(int timeoutMs);
    bool pollReturningToken(int timeoutMs);

    std::atomic<CK_ULONG> firmwareCheckStatus_{0};
};
