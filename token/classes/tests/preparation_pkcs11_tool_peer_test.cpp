// A user token prepared as an initialisation does it, then read by OpenSC's
// pkcs11-tool as an independent client: its objects, labels and ids are
// listed, what it reads verifies with openssl and Debian's GOST engine, and
// the factory PINs are locked.
#include "token/classes/tests/class_test_support.h"
#include "testing/hex.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "token/classes/admin_token.h"
#include "token/classes/user_token.h"
#include "token/pem_der.h"
#include "token/token_settings.h"

#include <gtest/gtest.h>

namespace {

using classtest::openToken;

const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

// Stops the test at the first command that fails and shows both of its output streams. Being an
// ASSERT, it can be used only in functions that return void.
#define ASSERT_RAN(result) ASSERT_EQ((result).exitCode, 0) << (result).err << (result).out

// The line ends are CRLF and are compared byte for byte after the list has been signed, written,
// read back and verified.
const std::string kList = "ICMSC\r\nA;addr;srv;1;\r\n";

// One token is prepared for the whole suite, because the tests only inspect it or try logins that
// must fail. Anything a test adds here must leave the token as it is, or the result of the others
// would depend on their order. Files that a test writes go to its own temporary directory.
class PreparedTokenPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto &bus = vltokentest::TokenProcess::current().tokens();
        const vltokentest::ReadyAdminToken ready = vltokentest::createReadyAdminToken("0A0D00FF");
        const std::shared_ptr<AdminToken> admin = ready.token;
        adminCertificate = new QString(ready.certificate);
        bus.create("0B0B0B0B");
        auto user = openToken<UserToken>("0B0B0B0B");

        const std::vector<Certificate> roots = {vltokentest::fixtureCertificate("root.pem")};
        const std::vector<Certificate> cas = {vltokentest::fixtureCertificate("ca.pem")};
        std::vector<PinPukRecord> records;
        user->format(records, 2);
        user->importRootCertificates(roots);
        keyIds = new std::vector<std::string>;
        // The private key is made on the user token, the administrator token issues a certificate
        // for the request, and the certificate is stored under the same keyId. That shared
        // identifier is what the listing test counts. The hex form is kept because pkcs11-tool
        // prints and takes identifiers in hex.
        for (tokenconst::KeyPairKind kind : {tokenconst::PrimaryTlsConnection, tokenconst::Transport}) {
            std::vector<unsigned char> keyId;
            const QString issued = admin->issueCertificate(user->generateKeyPairAndRequest(kind, keyId, "A"));
            user->writeCertificate(issued.toUtf8(), keyId);
            keyIds->push_back(vltest::toHex(keyId));
        }
        // The administrator token issued the user certificates, so its own certificate goes in
        // beside the bank's CA as a link of their chain.
        user->importCaCertificate(adminCertificate->toUtf8());
        user->importCaCertificate(cas.front().rawData.toUtf8());
        user->importCrl(vltokentest::tokenFixture("ca_crl.pem"), roots, cas);
        // The run writes the signed list as DER.
        user->importBusinessSystems(cmsToDer(admin->signCms(QByteArray::fromStdString(kList))));
        // Locking comes last, as the factory PINs cannot log in afterwards.
        user->blockDefaultPins();
    }

    // Runs pkcs11-tool in a process of its own against the same bus token. The environment
    // variable leads the module loaded there to this bus, and the working directory makes relative
    // output names such as cert.der land where dir.file looks for them.
    vltest::ProcessResult tool(std::vector<std::string> args)
    {
        const std::string slot = std::to_string(vltokentest::TokenProcess::current().tokens().slotOf("0B0B0B0B"));
        args.insert(args.begin(), {"pkcs11-tool", "--module",
                                   vltest::buildDir() + "/platform/vlpkcs11ext/libvlpkcs11ext.so", "--slot", slot});
        vltest::ProcessOptions options;
        options.env["VLTOKEN_BUS"] = vltokentest::TokenProcess::current().tokens().dir();
        options.workDir = dir.path();
        return vltest::runProcess(args, options);
    }

    // A file with the bank's root and CA, trusted for openssl.
    std::string bankFile()
    {
        vltest::writeFile(dir.file("bank.pem"), vltest::readFile(vltokentest::tokenFixturePath("root.pem"))
                                                    + vltest::readFile(vltokentest::tokenFixturePath("ca.pem")));
        return dir.file("bank.pem");
    }

    vltest::TempDir dir;
    // Static, as SetUpTestSuite runs before there is a fixture object; the tests read both values
    // and do not change them.
    static QString *adminCertificate;
    static std::vector<std::string> *keyIds;
};

QString *PreparedTokenPeer::adminCertificate = nullptr;
std::vector<std::string> *PreparedTokenPeer::keyIds = nullptr;

TEST_F(PreparedTokenPeer, ObjectsLabelsAndIdsAreListed)
{
    const vltest::ProcessResult listing = tool({"-O"});
    ASSERT_RAN(listing);
    // The blanks and quotes are part of the text searched for and must match the tool's column
    // layout exactly.
    for (const char *label : {"label:      PublicKeyPrimary", "label:      PublicKeyTransport",
                              "label:          'CRL'", "label:          'Business System List'",
                              "application:    'Vestrel TLS'"})
        EXPECT_NE(listing.out.find(label), std::string::npos) << label << "\n" << listing.out;
    for (const std::string &id : *keyIds) {
        // Each key identifier names a public key and the certificate issued for it.
        size_t count = 0;
        // Counts the matches by resuming one character after the last one. With a public key and a
        // certificate under the identifier the loop runs twice and ends at npos.
        for (size_t at = listing.out.find("ID:         " + id); at != std::string::npos;
             at = listing.out.find("ID:         " + id, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << id << "\n" << listing.out;
    }
    // The private keys stay hidden without a login (and the login is locked).
    EXPECT_EQ(listing.out.find("Private Key Object"), std::string::npos);
}

TEST_F(PreparedTokenPeer, WhatItReadsVerifiesWithOpenssl)
{
    const std::string bank = bankFile();
    vltest::writeFile(dir.file("admin.pem"), adminCertificate->toStdString());
    for (const std::string &id : *keyIds) {
        const vltest::ProcessResult read = tool({"--read-object", "--type", "cert", "--id", id, "-o", "cert.der"});
        ASSERT_RAN(read);
        // The tool writes the certificate as DER, and it is converted so that the verification
        // below works on PEM files throughout.
        ASSERT_RAN(vltokentest::peerOpenssl(
            {"x509", "-inform", "DER", "-in", dir.file("cert.der"), "-out", dir.file("cert.pem")}));
        // Only the bank's root and CA are trusted. The administrator's certificate is passed as
        // untrusted, so it helps to build the chain but must itself verify up to the bank.
        const vltest::ProcessResult verified = vltokentest::peerOpenssl(
            {"verify", "-CAfile", bank, "-untrusted", dir.file("admin.pem"), dir.file("cert.pem")});
        EXPECT_NE(verified.out.find(": OK"), std::string::npos) << id << verified.out << verified.err;
    }

    const vltest::ProcessResult crl = tool({"--read-object", "--type", "data", "--label", "CRL", "-o", "crl.der"});
    ASSERT_RAN(crl);
    const vltest::ProcessResult crlVerified =
        vltokentest::peerOpenssl({"crl", "-inform", "DER", "-in", dir.file("crl.der"), "-CAfile", bank, "-noout"});
    // Both streams are searched, so it does not matter on which one openssl reports the verdict.
    EXPECT_NE((crlVerified.out + crlVerified.err).find("verify OK"), std::string::npos) << crlVerified.err;

    const vltest::ProcessResult list =
        tool({"--read-object", "--type", "data", "--label", "Business System List", "-o", "list.der"});
    ASSERT_RAN(list);
    // The binary option keeps openssl from translating line ends, which the exact comparison with
    // kList relies on. The administrator's certificate is supplied as the possible signer and must
    // chain to the bank.
    const vltest::ProcessResult content = vltokentest::peerOpenssl(
        {"cms", "-verify", "-binary", "-inform", "DER", "-in", dir.file("list.der"), "-certfile", dir.file("admin.pem"),
         "-CAfile", bank});
    ASSERT_RAN(content);
    EXPECT_EQ(content.out, kList);
}

TEST_F(PreparedTokenPeer, TheFactoryPinsAreLocked)
{
    // The PIN given is the factory one, so the error must be CKR_PIN_LOCKED; a non-zero exit code
    // alone could have other causes, such as a module that did not load.
    const vltest::ProcessResult user =
        tool({"--login", "--pin", tokensettings::defaultUserPin(), "-O"});
    EXPECT_NE(user.exitCode, 0);
    EXPECT_NE(user.err.find("CKR_PIN_LOCKED"), std::string::npos) << user.err;
    // A security officer's login needs a read/write session: setting a PIN opens one.
    const vltest::ProcessResult officer = tool({"--login", "--login-type", "so", "--so-pin",
                                                tokensettings::defaultAdminPin(), "--init-pin", "--pin", "11223344"});
    EXPECT_NE(officer.exitCode, 0);
    EXPECT_NE(officer.err.find("CKR_PIN_LOCKED"), std::string::npos) << officer.err;
}

}  // namespace
