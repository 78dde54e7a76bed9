#pragma once
// What a prepared workstation holds, made without the workstation's code:
// the bank's PKI (made by the openssl command with Debian's GOST engine,
// make_token_fixtures.sh), an administrator token whose certificate that PKI
// issued, and firmware images signed by openssl (firmware_image.py).
//
// Fixture files, in tokenFixtureDir() (<build>/testing/token-fixtures, made
// once per build tree):
//   root.pem/.key, ca.pem/.key (an intermediate CA below the root),
//   other_root.pem (a root the tokens are not given),
//   root_crl.pem, ca_crl.pem, ca_crl.der, other_root_crl.pem,
//   firmware.key and firmware_verification_key.txt.
//
// The administrator token, ready for issuing and signing:
//
//     const vltokentest::ReadyAdminToken admin = vltokentest::createReadyAdminToken();
//     // admin.token->issueCertificate(request), admin.token->signCms(data) ...
//
// or, for a token object of one's own:
//
//     bus.create("0A0D0001", {"--label", "RuvevInit"});
//     auto admin = vltokentest::waitForAdminToken();
//     const QString adminCertificate = vltokentest::prepareAdminToken(*admin);
//
// A peer verifies what it issued with the chain file adminChainFile() wrote
// (ca.pem and the administrator certificate) and -CAfile root.pem.
#include "testing/process.h"
#include "token/certificate.h"
#include "token/classes/admin_token.h"
#include "token/subject_name.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vltokentest {

const std::string &tokenFixtureDir();
std::string tokenFixturePath(const std::string &name);
QByteArray tokenFixture(const std::string &name);
Certificate fixtureCertificate(const std::string &name);

// The openssl command with Debian's GOST engine, in a process of its own.
vltest::ProcessResult peerOpenssl(const std::vector<std::string> &args, const std::string &input = {});

// A certificate for the PEM request from the fixture CA (ca.pem): the
// request's extensions copied, the authority key identifier added, valid
// for `days` days (1095 by default: 36 months, less a day across a leap
// year). Throws std::runtime_error with openssl's message when it fails.
QString issueFromFixtureCa(const QString &requestPem, int days = 1095);

// What the request form gives for the workstation's request.
SubjectMap adminRequestSubject();

// Prepares the administrator token as the preparation page and the bank's
// CA do: the workstation key pair and request on the token
// (AdminToken::generateKeyPairAndRequest), the certificate from the fixture
// CA, imported onto the token (AdminToken::importCertificate). Then the
// administrator's user PIN is checked, which leaves the session logged in
// for issuing and signing. Returns the certificate's PEM. The initialisation
// page wants a certificate that outlives the 36 months of the certificates
// a run issues (plus its warning period): give it more days.
QString prepareAdminToken(AdminToken &token, const QString &paramset = "A",
                          const std::string &userPin = "12345678", int certificateDays = 1095);

// An administrator token ready for use, as a prepared workstation has it.
struct ReadyAdminToken {
    std::string busSerial;
    std::shared_ptr<AdminToken> token;
    QString certificate;  // PEM, issued by the fixture CA (ca.pem, below root.pem)
};
// Creates a token labelled "RuvevInit" on the bus of the running
// TokenProcess, takes it from the token monitor when the monitor runs (else
// opens it on its slot) and prepares it with prepareAdminToken. Throws
// std::runtime_error when the monitor does not register it.
ReadyAdminToken createReadyAdminToken(const std::string &busSerial = "0AD70001", int certificateDays = 1095);

// Writes ca.pem followed by the administrator certificate into the file, for
// `openssl verify -untrusted` and `openssl cms -certfile`.
void writeAdminChainFile(const std::string &path, const QString &adminCertificate);

// The firmware key as `vltoken create --verification-key` takes it.
std::string firmwareVerificationKey();

// A firmware image file, signed by firmware.key over bytes 142 to the end.
struct FirmwareImageSpec {
    int payloadSize = 256;
    std::uint32_t crc = 0x00AB12CD;
    std::uint64_t timestamp = 1700000000;
    int os = 1;
};
QByteArray makeSignedFirmwareImage(const FirmwareImageSpec &spec = {});

}  // namespace vltokentest
