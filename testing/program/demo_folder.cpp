#include "testing/program/demo_folder.h"

#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"

#include "token/openssl_io.h"

#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace vlprogramtest {

namespace {

constexpr time_t kRenewalMarginSeconds = 24 * 60 * 60;

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// Written under another name and moved into place: a failed run leaves no
// half-written file that a later run would keep.
void writeAtomically(const std::string &path, const std::string &bytes)
{
    const std::string partial = path + ".partial";
    vltest::writeFile(partial, bytes);
    std::filesystem::rename(partial, path);
}

// "ca.crl" -> "ca": the issuer's name in the fixtures' CA databases.
std::string issuerOf(const std::string &crlName) { return crlName.substr(0, crlName.find('.')); }

// A new CRL of the issuer, signed with its key in the fixture folder (where
// make_token_fixtures.sh left its CA configuration and databases).
std::string issueCrl(const std::string &issuer)
{
    vltest::ProcessOptions options;
    options.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
    options.unsetEnv = {"OPENSSL_ENGINES", "OPENSSL_MODULES"};
    options.workDir = vltokentest::tokenFixtureDir();
    const vltest::ProcessResult made =
        vltest::runProcess({"openssl", "ca", "-batch", "-config", "exts.cnf", "-name", "ca_" + issuer, "-gencrl",
                            "-crlexts", "crl_ext"},
                           options);
    if (made.exitCode != 0 || made.out.find("-----BEGIN X509 CRL-----") == std::string::npos)
        throw std::runtime_error("openssl ca -gencrl for " + issuer + " failed: " + made.err);
    return made.out;
}

}  // namespace

bool crlDueForRenewal(const std::string &path)
{
    try {
        const X509CrlPtr crl = readCrl(QByteArray::fromStdString(vltest::readFile(path)));
        const ASN1_TIME *nextUpdate = crl ? X509_CRL_get0_nextUpdate(crl.get()) : nullptr;
        if (!nextUpdate)
            return true;
        time_t limit = std::time(nullptr) + kRenewalMarginSeconds;
        return X509_cmp_time(nextUpdate, &limit) <= 0;  // 0: unreadable
    } catch (const std::exception &) {
        return true;  // no CRL that can be read
    }
}

std::vector<std::string> fillDemoFolder(const std::string &dir)
{
    std::filesystem::create_directories(dir);
    std::vector<std::string> made;
    const auto place = [&](const std::string &name, const std::string &bytes) {
        writeAtomically(dir + "/" + name, bytes);
        made.push_back(dir + "/" + name);
    };
    for (const std::string name : {"root.pem", "ca.pem"})
        if (!exists(dir + "/" + name))
            place(name, vltokentest::tokenFixture(name).toStdString());
    for (const std::string name : {"root.crl", "ca.crl"}) {
        const std::string path = dir + "/" + name;
        if (exists(path) && !crlDueForRenewal(path))
            continue;
        const std::string issuer = issuerOf(name);
        if (!exists(path)) {
            place(name, vltokentest::tokenFixture(issuer + "_crl.pem").toStdString());
            if (!crlDueForRenewal(path))
                continue;
        }
        // Only the CA that issued the folder's certificate can renew its CRL.
        if (vltest::readFile(dir + "/" + issuer + ".pem") != vltokentest::tokenFixture(issuer + ".pem").toStdString())
            throw std::runtime_error(dir + "/" + issuer + ".pem is no longer the demo " + issuer +
                                     " of this build tree, so its CRL cannot be renewed: remove the folder and "
                                     "the token bus to make the demo set anew");
        place(name, issueCrl(issuer));
    }
    if (!exists(dir + "/firmware.bin"))
        place("firmware.bin", vltokentest::makeSignedFirmwareImage().toStdString());
    if (!exists(dir + "/business-systems.cms"))
        place("business-systems.cms", vltest::bsListFile("cyrillic", vltest::BsListForm::Pem).toStdString());
    return made;
}

}  // namespace vlprogramtest
