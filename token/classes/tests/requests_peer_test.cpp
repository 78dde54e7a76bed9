// What the token classes make is checked by the openssl command with
// Debian's GOST engine: the administrator's and the users' requests, the
// certificates the administrator token issues, and its CMS signature.
#include "token/classes/tests/class_test_support.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "token/classes/admin_token.h"
#include "token/classes/user_token.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using classtest::bus;
using classtest::openToken;

// Each test puts a token on the bus, has AdminToken or UserToken produce PEM text, writes that
// text to the fixture's directory and judges it by the exit code and output of a separate openssl
// process. The RequestsPeer fixture keeps the last inspected request as two texts, so inspect has
// to run before an assertion reads them. The free helpers cut one value out of openssl's output
// and return a bracketed placeholder when it is absent, so that a failed comparison shows what was
// missing. The tests use different serials because they work on the same bus.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

// The ASSERT leaves the enclosing function at once, so the macro fits only functions that return
// void. The argument is evaluated again for the failure message: pass a variable, not a call.
#define ASSERT_RAN(result) ASSERT_EQ((result).exitCode, 0) << (result).err << (result).out

std::string hexOf(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type keeps bytes from 0x80 up positive; a negative value would index before the
    // table. The byte 0x4B becomes "4B", high half first.
    for (unsigned char c : text) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// The text after "label" up to the end of its line, in openssl's -text output.
std::string lineAfter(const std::string &text, const std::string &label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return "<" + label + " missing>";
    // Skips the rest of the label's own line, because openssl prints an extension's value on the
    // line below its heading: "X509v3 Basic Constraints: critical" followed by an indented
    // "CA:TRUE" gives "CA:TRUE".
    const size_t start = text.find('\n', at) + 1;
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    line.erase(0, line.find_first_not_of(' '));
    return line;
}

// GoogleTest builds a new fixture for each test, so both texts start empty. A second inspect in
// the same test overwrites request.pem and the texts.
class RequestsPeer : public ::testing::Test {
protected:
    // openssl req -verify -text of the request; asn1parse of its DER.
    void inspect(const QString &request)
    {
        vltest::writeFile(dir.file("request.pem"), request.toStdString());
        // The name option "oneline" keeps the subject on one line with " = " between name and
        // value, and "-esc_msb" leaves the UTF-8 bytes of Cyrillic names unescaped, so the tests
        // can search for them as written.
        const vltest::ProcessResult text =
            vltokentest::peerOpenssl({"req", "-in", dir.file("request.pem"), "-verify", "-text", "-noout", "-nameopt",
                                      "oneline,-esc_msb"});
        ASSERT_RAN(text);
        // Both streams are searched, so it does not matter to which one openssl writes its
        // verdict.
        EXPECT_NE((text.out + text.err).find("verify OK"), std::string::npos) << text.err;
        requestText = text.out;
        const vltest::ProcessResult parsed = vltokentest::peerOpenssl(
            {"asn1parse", "-in", dir.file("request.pem"), "-i"});
        ASSERT_RAN(parsed);
        asn1 = parsed.out;
    }

    vltest::TempDir dir;
    std::string requestText;
    std::string asn1;
};

TEST_F(RequestsPeer, TheAdministratorRequestIsACaRequestWithTheDistributionPoint)
{
    bus().create("0BE00001", {"--label", "RuvevInit"});
    auto admin = openToken<AdminToken>("0BE00001");
    // An ASSERT inside inspect returns from inspect alone; this wrapper is what stops the test
    // before empty or outdated texts are searched.
    ASSERT_NO_FATAL_FAILURE(inspect(admin->generateKeyPairAndRequest(vltokentest::adminRequestSubject(), "A")));
    // Subject entries in byte order of their names: INN, commonName,
    // countryName, organizationName, serialNumber.
    EXPECT_NE(requestText.find("Subject: INN = 007707083893, CN = АРМ подготовки токенов, C = RU, O = Тестовый банк, "
                               "serialNumber = "
                               + admin->tlsLabel().toStdString()),
              std::string::npos)
        << requestText;
    // The whole line is compared, so a surplus usage fails as well as a missing one. With
    // "critical" in the label, an extension not marked critical gives the placeholder.
    EXPECT_EQ(lineAfter(requestText, "X509v3 Key Usage: critical"),
              "Digital Signature, Non Repudiation, Certificate Sign, CRL Sign");
    EXPECT_EQ(lineAfter(requestText, "X509v3 Basic Constraints: critical"), "CA:TRUE");
    EXPECT_NE(requestText.find("URI:http://ca.bank.test/ca/0000x509.crl"), std::string::npos) << requestText;
    EXPECT_NE(requestText.find("X509v3 Subject Key Identifier"), std::string::npos);
    EXPECT_NE(requestText.find("GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)"), std::string::npos);
}

TEST_F(RequestsPeer, UserRequestsCarryTheirKindsUsagesAndTheTlsLabel)
{
    bus().create("0BE00002");
    auto user = openToken<UserToken>("0BE00002");
    const std::string label = user->tlsLabel().toStdString();
    struct Case {
        tokenconst::KeyPairKind kind;
        const char *commonName;
        const char *keyUsage;
        bool transport;
    } cases[] = {
        {tokenconst::PrimaryTlsConnection, "Первичное подключение TLS от ",
         "Digital Signature, Non Repudiation, Key Agreement", false},
        {tokenconst::Transport, "Транспортный сертификат от ", "Digital Signature, Non Repudiation", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commonName);
        std::vector<unsigned char> keyId;
        ASSERT_NO_FATAL_FAILURE(inspect(user->generateKeyPairAndRequest(c.kind, keyId, "B")));
        // The common name ends in digits shaped dd:dd:dd dd.dd.dddd that change from run to run,
        // hence a pattern. The name and the label enter it unescaped and must hold no special
        // regex characters.
        const std::regex subject(std::string("Subject: CN = ") + c.commonName
                                 + "\\d\\d:\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}, serialNumber = " + label);
        EXPECT_TRUE(std::regex_search(requestText, subject)) << requestText;
        EXPECT_EQ(lineAfter(requestText, "X509v3 Key Usage: critical"), c.keyUsage);
        EXPECT_EQ(lineAfter(requestText, "X509v3 Basic Constraints:"), "CA:FALSE");
        EXPECT_NE(requestText.find("URI:http://ca.bank.test/ca/0000x509.crl"), std::string::npos);
        // The TLS label: its own OID, a DER UTF8String (tag 0C) of the label.
        EXPECT_NE(asn1.find(":1.2.643.3.123.3.5"), std::string::npos) << asn1;
        // 0D is the DER length, so the label must be exactly 13 bytes long, shown as 26 hex digits
        // after 0C0D.
        EXPECT_NE(asn1.find("[HEX DUMP]:0C0D" + hexOf(label)), std::string::npos) << asn1;
        // The transport usage is the only extended key usage, and only for transport.
        const bool hasUsage = requestText.find("X509v3 Extended Key Usage") != std::string::npos;
        EXPECT_EQ(hasUsage, c.transport);
        if (c.transport) {
            EXPECT_EQ(lineAfter(requestText, "X509v3 Extended Key Usage"), "1.2.643.3.123.5.19");
        }
        EXPECT_NE(requestText.find("GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)"), std::string::npos);
    }
}

// The key identifier extension's value as openssl prints it.
std::string keyIdentifier(const std::string &certificatePath, const char *extension)
{
    const vltest::ProcessResult shown =
        vltokentest::peerOpenssl({"x509", "-in", certificatePath, "-noout", "-ext", extension});
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // the search goes on.
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    std::smatch match;
    // Needs at least two byte pairs joined by colons, so headings do not match and a "keyid:"
    // prefix is skipped: "keyid:1A:2B:3C" gives "1A:2B:3C".
    const std::regex id("([0-9A-F]{2}(:[0-9A-F]{2})+)");
    return std::regex_search(shown.out, match, id) ? match.str(1) : "<none in " + shown.out + ">";
}

TEST_F(RequestsPeer, IssuedCertificatesChainToTheBankRootAndSignedListsVerify)
{
    const vltokentest::ReadyAdminToken ready = vltokentest::createReadyAdminToken("0BE00003");
    const std::shared_ptr<AdminToken> admin = ready.token;
    const QString adminCertificate = ready.certificate;
    bus().create("0BE00004");
    vltest::writeFile(dir.file("admin.pem"), adminCertificate.toStdString());
    vltokentest::writeAdminChainFile(dir.file("chain.pem"), adminCertificate);
    const std::string root = vltokentest::tokenFixturePath("root.pem");

    auto user = openToken<UserToken>("0BE00004");
    for (tokenconst::KeyPairKind kind : {tokenconst::PrimaryTlsConnection, tokenconst::Transport}) {
        std::vector<unsigned char> keyId;
        const QString issued = admin->issueCertificate(user->generateKeyPairAndRequest(kind, keyId, "A"));
        vltest::writeFile(dir.file("issued.pem"), issued.toStdString());
        // Only the root is trusted. Certificates passed as -untrusted may help to build the path,
        // but it still has to end at the root.
        const vltest::ProcessResult verified = vltokentest::peerOpenssl(
            {"verify", "-CAfile", root, "-untrusted", dir.file("chain.pem"), dir.file("issued.pem")});
        ASSERT_RAN(verified);
        EXPECT_NE(verified.out.find(": OK"), std::string::npos) << verified.out;
        // Ties the issued certificate to the administrator's key, not just to the issuer's name.
        EXPECT_EQ(keyIdentifier(dir.file("issued.pem"), "authorityKeyIdentifier"),
                  keyIdentifier(dir.file("admin.pem"), "subjectKeyIdentifier"));
    }

    // openssl cms builds the signer's chain from the certificates inside the
    // message only (none here), so the intermediate CA joins the root as trusted.
    vltest::writeFile(dir.file("bank.pem"), vltest::readFile(root) + vltest::readFile(vltokentest::tokenFixturePath("ca.pem")));
    const std::string list = "ICMSC\r\nA;addr;srv;1;\r\n";
    vltest::writeFile(dir.file("list.cms"), admin->signCms(QByteArray::fromStdString(list)).toStdString());
    const vltest::ProcessResult content = vltokentest::peerOpenssl(
        {"cms", "-verify", "-binary", "-inform", "PEM", "-in", dir.file("list.cms"), "-certfile",
         dir.file("admin.pem"), "-CAfile", dir.file("bank.pem")});
    ASSERT_RAN(content);
    // openssl prints the signed content, so equality shows that the message carries the list
    // itself, with its CRLF line ends unchanged thanks to -binary.
    EXPECT_EQ(content.out, list);
    // Without the administrator certificate the peer finds no signer: none is inside.
    const vltest::ProcessResult alone = vltokentest::peerOpenssl(
        {"cms", "-verify", "-binary", "-inform", "PEM", "-in", dir.file("list.cms"), "-CAfile", dir.file("bank.pem")});
    // The command differs from the one before only by the absent -certfile, so the failure comes
    // from the absent signer certificate.
    EXPECT_NE(alone.exitCode, 0);
}

}  // namespace
