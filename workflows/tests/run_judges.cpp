/*
 * Asks outside programs about a token, a certificate, a signed message or a printed text, and
 * turns their answers into values the tests can compare. Token reads go through pkcs11Tool(),
 * which finds the slot on the bus; tokenObjects() parses its listing, and the readers fetch single
 * values by the labels and ids found there. Inputs and outputs pass through temporary folders that
 * live for one call. A tool that fails while fetching or decoding throws, whereas verdicts on
 * certificates and messages are returned for the caller to judge.
 */
#include "workflows/tests/run_judges.h"

#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "platform/tokenbus/token_bus.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace workflowstest {

namespace {

ToolResult fromProcess(const vltest::ProcessResult &result) { return {result.exitCode, result.out, result.err}; }

std::string module() { return vltest::buildDir() + "/platform/vlpkcs11ext/libvlpkcs11ext.so"; }

// The token's slot on the bus VLTOKEN_BUS names (the test process's own, or
// the one a test gave the program it runs).
unsigned long slotOf(const std::string &busSerial)
{
    // An unknown serial throws here, before any tool is started.
    const auto token = tokenbus::Bus::openFromEnvironment()->token(busSerial);
    if (!token)
        throw std::runtime_error("no token " + busSerial + " on the bus");
    return token->slot;
}

// The length is passed on, because DER may contain zero bytes.
std::string bytesText(const QByteArray &bytes) { return std::string(bytes.constData(), static_cast<size_t>(bytes.size())); }

QByteArray textBytes(const std::string &text) { return QByteArray(text.data(), static_cast<int>(text.size())); }

std::string python()
{
    // Takes the system's interpreter where it can be executed, and otherwise the bare name.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The value after "<key>:" on a pkcs11-tool listing line, trimmed.
std::string fieldValue(const std::string &line, const std::string &key)
{
    // The key must occur in the line, which callers ensure with hasKey(). For the key "label:",
    // the line "  label:      'CRL'" gives CRL, as quotes are trimmed along with blanks; a value
    // of nothing else gives an empty string.
    std::string value = line.substr(line.find(key) + key.size());
    const size_t first = value.find_first_not_of(" '");
    const size_t last = value.find_last_not_of(" '");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// Whether the listing line, leading blanks aside, starts with "<key>".
bool hasKey(const std::string &line, const std::string &key)
{
    // Looking only at the first word keeps a label whose text contains "ID:" from being taken for
    // an id line.
    const size_t first = line.find_first_not_of(' ');
    return first != std::string::npos && line.compare(first, key.size(), key) == 0;
}

}  // namespace

ToolResult pkcs11Tool(const std::string &busSerial, const std::vector<std::string> &args)
{
    // Serves as the tool's working directory and must outlive the run.
    vltest::TempDir dir;
    std::vector<std::string> argv = {
        "pkcs11-tool", "--module", module(), "--slot", std::to_string(slotOf(busSerial))};
    argv.insert(argv.end(), args.begin(), args.end());
    vltest::ProcessOptions options;
    options.workDir = dir.path();
    return fromProcess(vltest::runProcess(argv, options));
}

TokenObjects tokenObjects(const std::string &busSerial)
{
    const ToolResult result = pkcs11Tool(busSerial, {"-O"});
    if (result.exitCode != 0)
        throw std::runtime_error("pkcs11-tool -O failed: " + result.err);
    TokenObjects objects;
    objects.listing = result.out;
    // The kind of object whose lines are being read; the ID and label lines look alike for all
    // kinds and are told apart by it.
    enum class Kind { None, PublicKey, Certificate, Data } kind = Kind::None;
    bool certificateHasId = false;
    // That a certificate has no id is known only once its lines have ended, so it is counted here,
    // at the next header or at the end of the listing.
    auto endObject = [&] {
        if (kind == Kind::Certificate && !certificateHasId)
            ++objects.certificatesWithoutId;
        kind = Kind::None;
    };
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Each of these texts at the start of a line opens a new object. Private keys and other
        // objects leave the kind at None, so their ids and labels are not collected.
        if (line.find("Public Key Object") == 0 || line.find("Certificate Object") == 0 ||
            line.find("Data object") == 0 || line.find("Object ") == 0 || line.find("Private Key Object") == 0) {
            endObject();
            if (line.find("Public Key Object") == 0)
                kind = Kind::PublicKey;
            else if (line.find("Certificate Object") == 0)
                kind = Kind::Certificate;
            else if (line.find("Data object") == 0)
                kind = Kind::Data;
            // Cleared only after endObject() has used it for the object before.
            certificateHasId = false;
            continue;
        }
        if (kind == Kind::PublicKey && hasKey(line, "ID:"))
            objects.publicKeyIds.push_back(fieldValue(line, "ID:"));
        else if (kind == Kind::PublicKey && hasKey(line, "label:"))
            objects.publicKeyLabels.push_back(fieldValue(line, "label:"));
        else if (kind == Kind::Certificate && hasKey(line, "ID:")) {
            objects.certificateIds.push_back(fieldValue(line, "ID:"));
            certificateHasId = true;
        } else if (kind == Kind::Data && hasKey(line, "label:"))
            objects.dataLabels.push_back(fieldValue(line, "label:"));
    }
    // No header follows the last object, so a certificate without an id at the end would go
    // uncounted without this call.
    endObject();
    return objects;
}

namespace {

// The value of the object the selector names ("--type data --label L", ...).
QByteArray readObject(const std::string &busSerial, const std::vector<std::string> &selector)
{
    vltest::TempDir dir;
    std::vector<std::string> args = {"--read-object"};
    args.insert(args.end(), selector.begin(), selector.end());
    // The value goes to a file, which keeps its bytes apart from the messages the tool prints.
    args.insert(args.end(), {"-o", dir.file("value")});
    const ToolResult result = pkcs11Tool(busSerial, args);
    if (result.exitCode != 0)
        throw std::runtime_error("pkcs11-tool --read-object failed: " + result.err);
    return textBytes(vltest::readFile(dir.file("value")));
}

}  // namespace

QByteArray readDataObject(const std::string &busSerial, const std::string &label)
{
    return readObject(busSerial, {"--type", "data", "--label", label});
}

QByteArray readCertificate(const std::string &busSerial, const std::string &id)
{
    return readObject(busSerial, {"--type", "cert", "--id", id});
}

std::string verifyCertificate(const QByteArray &der, const std::string &rootFile, const std::string &chainFile)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("cert.der"), bytesText(der));
    const auto pem = vltokentest::peerOpenssl(
        {"x509", "-inform", "DER", "-in", dir.file("cert.der"), "-out", dir.file("cert.pem")});
    // A value that is no certificate is reported as text instead of thrown, so the caller's
    // expectation fails and shows the reason.
    if (pem.exitCode != 0)
        return "openssl x509: " + pem.err;
    const auto verify =
        vltokentest::peerOpenssl({"verify", "-CAfile", rootFile, "-untrusted", chainFile, dir.file("cert.pem")});
    // The verdict and the error details come on different streams, so both are returned.
    return verify.out + verify.err;
}

ToolResult verifyCms(const QByteArray &der, const std::string &signerCertificateFile)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("list.der"), bytesText(der));
    // PEM files can simply be joined, so one file gives openssl both the root and the intermediate
    // CA.
    vltest::writeFile(dir.file("trusted.pem"), vltest::readFile(vltokentest::tokenFixturePath("root.pem")) +
                                                   vltest::readFile(vltokentest::tokenFixturePath("ca.pem")));
    // "-purpose any" lifts the demand for an e-mail signing certificate, and "-binary" keeps line
    // ends in the content from being translated.
    const auto verify = vltokentest::peerOpenssl({"cms", "-verify", "-inform", "DER", "-in", dir.file("list.der"),
                                                  "-CAfile", dir.file("trusted.pem"), "-certfile",
                                                  signerCertificateFile, "-purpose", "any", "-binary", "-out",
                                                  dir.file("content")});
    ToolResult result = fromProcess(verify);
    // The content file is read only after a successful check; on failure out keeps what openssl
    // printed.
    if (verify.exitCode == 0)
        result.out = vltest::readFile(dir.file("content"));
    return result;
}

std::string decodeIbm866(const std::string &bytes)
{
    vltest::ProcessOptions options;
    options.input = bytes;
    const auto result = vltest::runProcess({"iconv", "-f", "IBM866", "-t", "UTF-8"}, options);
    if (result.exitCode != 0)
        throw std::runtime_error("iconv failed: " + result.err);
    return result.out;
}

std::vector<Envelope> checkEnvelopes(const std::string &decodedText)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("envelopes.txt"), decodedText);
    // The script compares the text with the bus's own database file, so the bus must be the one
    // the envelopes were printed for.
    const auto result = vltest::runProcess(
        {python(), vltest::sourceDir() + "/workflows/tests/check_envelopes.py",
         tokenbus::Bus::openFromEnvironment()->dir() + "/bus.sqlite", dir.file("envelopes.txt")});
    if (result.exitCode != 0)
        throw std::runtime_error("check_envelopes.py failed: " + result.err);
    std::vector<Envelope> envelopes;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Envelope envelope;
        std::string pin, puk;
        // A line holds label, profile and two verdicts parted by blanks: "ABC1 2 ok bad" means
        // profile 2 with a matching PIN and a wrong PUK. A missing verdict stays empty and counts
        // as no match.
        fields >> envelope.label >> envelope.profile >> pin >> puk;
        envelope.pinMatches = pin == "ok";
        envelope.pukMatches = puk == "ok";
        envelopes.push_back(envelope);
    }
    return envelopes;
}

std::string sha256sum(const QByteArray &bytes)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("image.bin"), bytesText(bytes));
    const auto result = vltest::runProcess({"sha256sum", dir.file("image.bin")});
    // sha256sum prints the hash, blanks and the file name; only the part before the first blank is
    // kept.
    return result.out.substr(0, result.out.find(' '));
}

}  // namespace workflowstest
