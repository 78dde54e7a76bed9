/*
 * Answers certificate requests by running the openssl program on files in a temporary folder. The
 * constructor writes the CA's database and configuration, on which each later issue depends. The
 * public issue methods only choose how the validity is given; issueWith writes the request, runs
 * `openssl ca` and reads the certificate back. A failed run becomes an exception carrying
 * openssl's output.
 */
#include "testing/workstation/bank_ca.h"

#include "testing/paths.h"
#include "testing/process.h"
#include "testing/tokens/token_fixtures.h"
#include "token/certificate_fields.h"
#include "token/extension_values.h"

#include <stdexcept>

namespace vlworkstationtest {

namespace {

vltest::ProcessResult peer(const std::vector<std::string> &args)
{
    return vltest::runOpenssl(vltest::gostPeerOpensslConf(), args);
}

void checkRan(const vltest::ProcessResult &result, const std::string &what)
{
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed: " + result.err + result.out);
}

}  // namespace

// The index starts empty, as a CA that has issued nothing. unique_subject = no lets a request be
// answered twice: by default `openssl ca` refuses a second valid certificate for one subject.
// copy_extensions = copy takes over only extensions the chosen section does not set itself, so
// CA:FALSE in end_entity wins over the request's CA:TRUE.
BankCa::BankCa()
{
    vltest::writeFile(dir_.file("index.txt"), "");
    vltest::writeFile(dir_.file("serial"), "1001\n");
    vltest::writeFile(dir_.file("ca.cnf"),
                      "[ca]\ndefault_ca = bank\n"
                      "[bank]\n"
                      "dir = " + dir_.path() + "\n"
                      "database = $dir/index.txt\n"
                      "new_certs_dir = $dir\n"
                      "serial = $dir/serial\n"
                      "rand_serial = yes\n"
                      "certificate = " + vltokentest::tokenFixturePath("ca.pem") + "\n"
                      "private_key = " + vltokentest::tokenFixturePath("ca.key") + "\n"
                      "default_md = md_gost12_256\n"
                      "default_days = 1095\n"
                      "policy = policy_any\n"
                      "copy_extensions = copy\n"
                      "unique_subject = no\n"
                      "[policy_any]\ncommonName = supplied\n"
                      "[ca_certificate]\nauthorityKeyIdentifier = keyid:always\n"
                      "[end_entity]\nbasicConstraints = CA:FALSE\nauthorityKeyIdentifier = keyid:always\n");
}

std::string BankCa::issue(const std::string &requestPem, Kind kind, int days)
{
    // Zero or a negative number passes no -days, so default_days from ca.cnf applies.
    if (days > 0)
        return issueWith(requestPem, kind, {"-days", std::to_string(days)});
    return issueWith(requestPem, kind, {});
}

std::string BankCa::issueForCaLifetime(const std::string &requestPem, Kind kind)
{
    const QByteArray ca = vltokentest::tokenFixture("ca.pem");
    // openssl reads -enddate as UTC, hence the conversion before formatting.
    return issueWith(requestPem, kind, {"-enddate", generalizedTimeString(certificateNotAfter(ca).toUTC())});
}

std::string BankCa::issueWith(const std::string &requestPem, Kind kind, const std::vector<std::string> &validity)
{
    // The counter gives every request its own files: the first uses request1.pem and
    // certificate1.pem, the second request2.pem and certificate2.pem.
    const std::string name = std::to_string(++issued_);
    const std::string request = dir_.file("request" + name + ".pem");
    const std::string certificate = dir_.file("certificate" + name + ".pem");
    vltest::writeFile(request, requestPem);
    // -batch keeps openssl from asking for confirmation, which would stall a test; -notext leaves
    // the readable dump out of the output, so the file holds PEM alone.
    std::vector<std::string> args{"ca", "-batch", "-config", dir_.file("ca.cnf"), "-preserveDN", "-notext",
                                  "-extensions", kind == Kind::Ca ? "ca_certificate" : "end_entity",
                                  "-in", request, "-out", certificate};
    args.insert(args.end(), validity.begin(), validity.end());
    checkRan(peer(args), "openssl ca");
    return vltest::readFile(certificate);
}

std::string BankCa::foreignCaRequest()
{
    // The folder goes at the end of this function and the private key with it: only the request is
    // returned. -nodes leaves the key unencrypted, so openssl asks for no passphrase.
    vltest::TempDir dir;
    checkRan(peer({"req", "-new", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout",
                   dir.file("key.pem"), "-subj", "/CN=Another workstation/O=Another Bank", "-addext",
                   "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out",
                   dir.file("request.pem")}),
             "openssl req");
    return vltest::readFile(dir.file("request.pem"));
}

}  // namespace vlworkstationtest
