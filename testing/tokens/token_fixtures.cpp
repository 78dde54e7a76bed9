/*
 * Produces the keys, certificates, firmware images and administrator tokens that token tests start
 * from, leaving the CA and firmware signing to child processes. tokenFixtureDir() runs the fixture
 * script on first use, and the other helpers find their files through it. For a ready token,
 * createReadyAdminToken() puts one on the bus, obtains its AdminToken and passes it to
 * prepareAdminToken(), which has the token make a request, gets that signed by the fixture CA,
 * imports the certificate and logs in.
 */
#include "testing/tokens/token_fixtures.h"

#include "testing/paths.h"
#include "testing/script_fixtures.h"
#include "testing/tokens/token_process.h"
#include "token/exceptions.h"
#include "testing/temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vltokentest {

namespace {

std::string scriptPath(const std::string &name)
{
    return vltest::sourceDir() + "/testing/tokens/" + name;
}

// Debian's interpreter when there is one: a version manager's shim in PATH
// can take seconds to start.
std::string python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

QByteArray bytesOf(const std::string &text)
{
    // The explicit size keeps zero bytes inside binary files such as DER or firmware images.
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

std::string randomSerialHex()
{
    std::random_device random;
    std::ostringstream hex;
    // Masking the first word to 31 bits keeps the serial within 63 bits. The words are not padded:
    // 0x12 and 0x3 give "0x123".
    hex << std::hex << (random() & 0x7FFFFFFF) << random();
    return "0x" + hex.str();
}

void checkRan(const vltest::ProcessResult &result, const std::string &what)
{
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed: " + result.err + result.out);
}

}  // namespace

const std::string &tokenFixtureDir()
{
    static std::once_flag once;
    static std::string dir;
    // Threads that arrive together wait for the one run. If the script throws, the flag stays
    // unset and the next call tries again.
    std::call_once(once, [] {
        vltest::FixtureScript fixtures;
        fixtures.command = {"sh"};
        fixtures.script = scriptPath("make_token_fixtures.sh");
        fixtures.inputs = {scriptPath("firmware_image.py")};
        fixtures.directory = vltest::buildDir() + "/testing/token-fixtures";
        fixtures.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
        fixtures.env["PYTHON3"] = python();
        dir = vltest::makeScriptFixtures(fixtures);
    });
    return dir;
}

std::string tokenFixturePath(const std::string &name)
{
    return tokenFixtureDir() + "/" + name;
}

QByteArray tokenFixture(const std::string &name)
{
    return bytesOf(vltest::readFile(tokenFixturePath(name)));
}

Certificate fixtureCertificate(const std::string &name)
{
    return Certificate::fromFileData(tokenFixture(name));
}

vltest::ProcessResult peerOpenssl(const std::vector<std::string> &args, const std::string &input)
{
    return vltest::runOpenssl(vltest::gostPeerOpensslConf(), args, input);
}

QString issueFromFixtureCa(const QString &requestPem, int days)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("request.pem"), requestPem.toStdString());
    vltest::writeFile(dir.file("extensions.cnf"), "[issued]\nauthorityKeyIdentifier = keyid:always\n");
    // Without -copy_extensions openssl would drop what the request asks for. The explicit serial
    // avoids a serial file beside the CA, which concurrent calls would share.
    checkRan(peerOpenssl({"x509", "-req", "-in", dir.file("request.pem"), "-CA", tokenFixturePath("ca.pem"),
                          "-CAkey", tokenFixturePath("ca.key"), "-set_serial", randomSerialHex(), "-days",
                          std::to_string(days), "-copy_extensions", "copy", "-extfile", dir.file("extensions.cnf"),
                          "-extensions", "issued", "-md_gost12_256", "-out", dir.file("issued.pem")}),
             "openssl x509 -req");
    return QString::fromStdString(vltest::readFile(dir.file("issued.pem")));
}

SubjectMap adminRequestSubject()
{
    return {{"commonName", QString::fromUtf8("АРМ подготовки токенов")},
            {"organizationName", QString::fromUtf8("Тестовый банк")},
            {"countryName", "RU"},
            {"INN", "007707083893"}};
}

QString prepareAdminToken(AdminToken &token, const QString &paramset, const std::string &userPin,
                          int certificateDays)
{
    // The order matters: the certificate can only be issued for the key the token has just
    // generated, and it is imported before the login that leaves the token ready.
    const QString request = token.generateKeyPairAndRequest(adminRequestSubject(), paramset);
    const QString certificate = issueFromFixtureCa(request, certificateDays);
    token.importCertificate(certificate.toUtf8());
    if (token.checkPin(userPin) != LoginOk)
        throw std::runtime_error("the administrator token refused its user PIN");
    return certificate;
}

ReadyAdminToken createReadyAdminToken(const std::string &busSerial, int certificateDays)
{
    PrivateTokenBus &bus = TokenProcess::current().tokens();
    bus.create(busSerial, {"--label", "RuvevInit"});
    ReadyAdminToken ready;
    ready.busSerial = busSerial;
    // The bus takes the hexadecimal serial and the token object reports the decimal one:
    // "0AD70001" becomes "0181862401".
    const QString serial = decimalSerial(busSerial);
    // With the monitor running, its own token object is used, so the test and the monitor work on
    // the same one.
    if (TokenMonitor::instance().isRunning()) {
        const bool registered = waitUntil([&] {
            try {
                ready.token = TokenMonitor::instance().adminToken();
            } catch (const TokenNotPresent &) {
                // Not an error yet: the monitor may still have to notice the new token, so
                // waitUntil() asks again until its time-out.
                return false;
            }
            // Another administrator token may still be the registered one, so the serial has to
            // match too.
            return ready.token->serial() == serial;
        });
        if (!registered)
            throw std::runtime_error("the monitor did not register the administrator token " + busSerial);
    } else {
        ready.token = std::make_shared<AdminToken>(bus.slotOf(busSerial), serial);
    }
    ready.certificate = prepareAdminToken(*ready.token, "A", "12345678", certificateDays);
    return ready;
}

void writeAdminChainFile(const std::string &path, const QString &adminCertificate)
{
    vltest::writeFile(path, vltest::readFile(tokenFixturePath("ca.pem")) + adminCertificate.toStdString());
}

std::string firmwareVerificationKey()
{
    std::string key = vltest::readFile(tokenFixturePath("firmware_verification_key.txt"));
    // The key is passed as a command-line argument, where the file's line ending would become part
    // of it.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    return key;
}

QByteArray makeSignedFirmwareImage(const FirmwareImageSpec &spec)
{
    vltest::TempDir dir;
    char crc[16];
    // The script gets the CRC as eight hex digits, 0x00AB12CD as "00ab12cd", but the other numbers
    // in decimal.
    std::snprintf(crc, sizeof crc, "%08x", spec.crc);
    vltest::ProcessOptions options;
    options.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
    checkRan(vltest::runProcess({python(), scriptPath("firmware_image.py"), "image", tokenFixturePath("firmware.key"),
                                 dir.file("image.bin"), "--payload-size", std::to_string(spec.payloadSize), "--crc",
                                 crc, "--timestamp", std::to_string(spec.timestamp), "--os", std::to_string(spec.os)},
                                options),
             "firmware_image.py");
    return bytesOf(vltest::readFile(dir.file("image.bin")));
}

}  // namespace vltokentest
