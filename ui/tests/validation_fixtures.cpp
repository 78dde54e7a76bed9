/*
 * Runs a shell script once per program to fill a temporary folder with certificates and CRLs, then
 * hands out its files by path, as bytes or as a parsed certificate. All three ways go through
 * fixtureDir(), so whichever comes first makes the fixtures.
 */
#include "ui/tests/validation_fixtures.h"

#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <mutex>
#include <stdexcept>

namespace uitest {

namespace {

const std::string &fixtureDir()
{
    // Removed when the program ends.
    static vltest::TempDir dir;
    static std::once_flag once;
    // Threads asking together wait for a single run. A throw leaves the flag unset, so the next
    // call runs the script again in the same folder.
    std::call_once(once, [] {
        vltest::ProcessOptions options;
        options.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
        const vltest::ProcessResult made = vltest::runProcess(
            {"sh", vltest::sourceDir() + "/ui/tests/make_validation_fixtures.sh", dir.path()}, options);
        if (made.exitCode != 0)
            throw std::runtime_error("make_validation_fixtures.sh failed: " + made.err);
    });
    return dir.path();
}

}  // namespace

QString validationFixturePath(const std::string &name)
{
    return QString::fromStdString(fixtureDir() + "/" + name);
}

QByteArray validationFixture(const std::string &name)
{
    const std::string bytes = vltest::readFile(fixtureDir() + "/" + name);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

Certificate validationCertificate(const std::string &name, const QString &adminTokenSerial)
{
    Certificate certificate = Certificate::fromFileData(validationFixture(name + ".pem"));
    certificate.adminTokenSerial = adminTokenSerial;
    return certificate;
}

}  // namespace uitest
