// The openssl command reads what the request and certificate builders make.
#include "token/extension_values.h"
#include "token/openssl_io.h"
#include "token/request_builder.h"
#include "token/tests/pki_fixtures.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// "OBJECT :name" and "<STRING TYPE> :value" lines of openssl asn1parse, in order.
std::vector<std::string> parsedItems(const std::string &pemFile)
{
    // A failed run is recorded but does not stop the function; the caller then compares against
    // whatever items were read.
    const vltest::ProcessResult parsed =
        vltest::runOpenssl(vltest::gostPeerOpensslConf(), {"asn1parse", "-in", pemFile});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    std::vector<std::string> items;
    std::istringstream lines(parsed.out);
    for (std::string line; std::getline(lines, line);) {
        // Constructed values are marked "cons: " and carry no text of their own, so only primitive
        // ones are looked at.
        const size_t primitive = line.find("prim: ");
        if (primitive == std::string::npos)
            continue;
        // 6 is the length of "prim: ", which leaves the type name, its padding and the value.
        std::string item = line.substr(primitive + 6);
        item.erase(item.find_last_not_of(' ') + 1);
        const size_t spaces = item.find("  ");
        // Shrinks the column padding to one blank. For "OBJECT", twelve blanks and ":commonName",
        // spaces is 6 and the colon stands at 18, so 11 characters go from position 7 and "OBJECT
        // :commonName" remains.
        if (spaces != std::string::npos)
            item.erase(spaces + 1, item.find_first_not_of(' ', spaces) - spaces - 1);
        // Strings printed as "[HEX DUMP]:" do not contain "STRING :" and drop out, as do integers
        // and bit strings without text.
        if (item.rfind("OBJECT", 0) == 0 || item.find("STRING :") != std::string::npos)
            items.push_back(item);
    }
    return items;
}

// Items from the first occurrence of `from` on, `count` of them.
std::vector<std::string> itemsFrom(const std::vector<std::string> &items, const std::string &from, size_t count)
{
    // With no match, or fewer than count items left, the result is empty, so the comparison fails
    // instead of reading past the end.
    auto start = std::find(items.begin(), items.end(), from);
    if (start == items.end() || static_cast<size_t>(items.end() - start) < count)
        return {};
    return std::vector<std::string>(start, start + count);
}

const ExtensionsByNid kExtensions = {
    {NID_subject_key_identifier, "hash"},
    {NID_key_usage, "critical, nonRepudiation, digitalSignature"},
    {NID_basic_constraints, "CA:FALSE"},
    {NID_crl_distribution_points, "URI:http://ca.example.test/ca/0000x509.crl"},
};

TEST(RequestBuilderPeer, AsnParseShowsRdnAndExtensionOrder)
{
    // A built-in algorithm, so this program needs no GOST engine.
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const SubjectMap subject = {
        {"serialNumber", "TLS-label"}, {"countryName", "RU"}, {"INN", "007707083893"}, {"CN", "User"}};
    Asn1ObjectPtr usage = objectFromNid(NID_ext_key_usage);
    X509ReqPtr request =
        makeRequest(subject, key.get(), kExtensions, {{usage.get(), extendedKeyUsageDer({"1.2.643.3.123.5.19"})}});
    ASSERT_GT(X509_REQ_sign(request.get(), key.get(), EVP_sha256()), 0);
    const QByteArray requestPem = toPemRequest(request.get(), Encoding::Pem);

    vltest::TempDir dir;
    vltest::writeFile(dir.file("request.pem"), requestPem.toStdString());
    const std::vector<std::string> items = parsedItems(dir.file("request.pem"));
    // The subject comes out sorted by map key, capitals before small letters: CN, INN,
    // countryName, serialNumber, whatever order it was written in. The string type depends on the
    // attribute: INN is numeric, country and serial number are printable, the common name is
    // UTF-8.
    const std::vector<std::string> rdns = {
        "OBJECT :commonName", "UTF8STRING :User",
        "OBJECT :INN", "NUMERICSTRING :007707083893",
        "OBJECT :countryName", "PRINTABLESTRING :RU",
        "OBJECT :serialNumber", "PRINTABLESTRING :TLS-label",
    };
    EXPECT_EQ(itemsFrom(items, "OBJECT :commonName", rdns.size()), rdns);

    std::vector<std::string> extensions;
    for (const std::string &item : items) {
        // Matches the long names OpenSSL prints for standard extensions. The raw Extended Key
        // Usage must come last, after those given by NID.
        if (item.rfind("OBJECT :X509v3", 0) == 0)
            extensions.push_back(item);
    }
    const std::vector<std::string> expected = {
        "OBJECT :X509v3 Subject Key Identifier", "OBJECT :X509v3 Key Usage",
        "OBJECT :X509v3 Basic Constraints",      "OBJECT :X509v3 CRL Distribution Points",
        "OBJECT :X509v3 Extended Key Usage",
    };
    EXPECT_EQ(extensions, expected);

    // And the peer accepts the request as a request.
    const vltest::ProcessResult verified = vltest::runOpenssl(
        vltest::gostPeerOpensslConf(), {"req", "-in", dir.file("request.pem"), "-verify", "-noout"});
    // -verify checks the request's signature against the key inside it, so the encoding must be
    // intact as well as readable.
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
}

}  // namespace
