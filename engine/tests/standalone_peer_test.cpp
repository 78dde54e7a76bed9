// Standalone mode in separate `openssl` processes with the token module:
// requests signed on the token through a `pkcs11:` URI verify with Debian's
// GOST engine, each PIN source logs in, a wrong PIN costs one attempt,
// `openssl rand` draws from the random token, and Debian's CMS envelopes to a
// token key open through its URI.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/peer_support.h"
#include "engine/tests/bus_tokens.h"
#include "engine/tests/standalone_support.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using vlengtest::OpensslRun;
using vlengtest::runInParallel;

const std::string kPin = "12345678";
// The %20 is the percent-encoded space in the token label "vl token"; the object attribute matches
// the key pair's label.
const std::string kKey256 = "pkcs11:token=vl%20token;object=signer";
// Names the same token by its serial number with leading zeros (added as 1A2B, matched as
// 00001A2B), and the key pair "wide" by its one-byte id 0x02.
const std::string kKey512 = "pkcs11:serial=00001A2B;id=%02";

// Gives each case a token with a 256-bit and a 512-bit key pair, and two configurations that
// differ in whether a random token is set. The token must exist before an openssl child starts,
// because the child looks it up through the module its configuration names.
class StandalonePeer : public ::testing::Test {
protected:
    void SetUp() override {
        tokens_.addToken("1A2B", "vl token", kPin);
        tokens_.addKeyPair("1A2B", "signer", {0x01}, NID_id_tc26_gost_3410_2012_256_paramSetA, kPin);
        tokens_.addKeyPair("1A2B", "wide", {0x02}, NID_id_tc26_gost_3410_2012_512_paramSetA, kPin);
        conf_ = vlengtest::writeStandaloneConf(dir_.file("standalone.cnf"), vlengtest::ourModulePath());
        randConf_ = vlengtest::writeStandaloneConf(dir_.file("rand.cnf"), vlengtest::ourModulePath(),
                                                   "pkcs11:token=vl%20token");
    }

    // Leaves the PIN out, so a caller chooses its source by extending the key URI with a query or
    // the returned list with -passin.
    std::vector<std::string> request(const std::string &key, const std::string &out) const {
        return {"req", "-new", "-engine", "vlengine", "-keyform", "engine", "-key", key, "-subj", "/CN=token key",
                "-out", out};
    }

    vltest::TempDir dir_;
    vlengtest::BusTokens tokens_;
    std::string conf_, randConf_;
};

TEST_F(StandalonePeer, RequestsSignedThroughUrisVerifyWithDebian) {
    const std::string pinFile = dir_.file("pin");
    vltest::writeFile(pinFile, kPin);
    std::vector<OpensslRun> sign = {
        {conf_, request(kKey256 + "?pin-value=" + kPin, dir_.file("value.csr"))},
        {conf_, request(kKey512 + "?pin-source=file:" + pinFile, dir_.file("file.csr"))},
    };
    // The prompt, answered by openssl's own UI from -passin.
    std::vector<std::string> prompted = request(kKey256, dir_.file("prompt.csr"));
    prompted.insert(prompted.end(), {"-passin", "pass:" + kPin});
    sign.push_back({conf_, prompted});
    // All three requests have to be on disk before the verifying processes below read them.
    for (const vltest::ProcessResult &r : runInParallel(sign)) ASSERT_RAN(r);

    std::vector<OpensslRun> verify;
    for (const char *name : {"value.csr", "file.csr", "prompt.csr"})
        verify.push_back({vltest::gostPeerOpensslConf(), {"req", "-verify", "-noout", "-in", dir_.file(name)}});
    for (const vltest::ProcessResult &r : runInParallel(verify)) {
        ASSERT_RAN(r);
        // Both streams are searched, so it does not matter which one openssl writes its verdict
        // to.
        EXPECT_NE((r.out + r.err).find("verify OK"), std::string::npos) << r.out << r.err;
    }
}

TEST_F(StandalonePeer, AWrongPinIsRefusedAndCostsOneAttempt) {
    const unsigned long before = tokens_.userRetriesLeft("1A2B");
    vltest::ProcessResult r =
        vltest::runOpenssl(conf_, request(kKey256 + "?pin-value=87654321", dir_.file("wrong.csr")));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("pkcs11 pin incorrect"), std::string::npos) << r.err;
    // The count is compared with the value read before the run, so the test does not depend on the
    // token's retry limit.
    EXPECT_EQ(tokens_.userRetriesLeft("1A2B"), before - 1);
}

TEST_F(StandalonePeer, OpensslRandDrawsFromTheRandomToken) {
    vltest::ProcessResult r = vltest::runOpenssl(randConf_, {"rand", "-hex", "16"});
    ASSERT_RAN(r);
    // 16 random bytes print as 32 hex digits, and the newline makes 33 characters.
    EXPECT_EQ(r.out.size(), 33u) << r.out;

    const std::string vltoken = vltest::buildDir() + "/vltoken";
    // The failure is set by a separate vltoken process and met by the openssl process started
    // next, so it outlives the process that set it. It stays in force until clear-failures runs.
    ASSERT_EQ(vltest::runProcess({vltoken, "fail", "any", "C_GenerateRandom", "0x30"}).exitCode, 0);
    r = vltest::runOpenssl(randConf_, {"rand", "-hex", "16"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("pkcs11 device error"), std::string::npos) << r.err;
    ASSERT_EQ(vltest::runProcess({vltoken, "clear-failures"}).exitCode, 0);
    ASSERT_RAN(vltest::runOpenssl(randConf_, {"rand", "-hex", "16"}));
}

TEST_F(StandalonePeer, DebiansEnvelopesToATokenKeyOpenThroughItsUri) {
    const std::string msg = dir_.file("msg");
    // 3003 bytes in all; the different ending makes a cut or shifted tail show up in the final
    // comparison.
    vltest::writeFile(msg, std::string(3000, 'm') + "end");
    const std::pair<const char *, std::string> keys[] = {{"256", kKey256}, {"512", kKey512}};
    std::vector<OpensslRun> certs;
    for (const auto &[name, key] : keys)
        certs.push_back({conf_,
                         {"req", "-x509", "-new", "-engine", "vlengine", "-keyform", "engine", "-key",
                          key + "?pin-value=" + kPin, "-subj", "/CN=token recipient", "-days", "1", "-out",
                          dir_.file(std::string(name) + ".crt")}});
    for (const vltest::ProcessResult &r : runInParallel(certs)) ASSERT_RAN(r);

    // Both lists are filled in one loop but run one after the other, since each decryption reads
    // the envelope that the matching encryption writes.
    std::vector<OpensslRun> envelopes, opened;
    for (const auto &[name, key] : keys) {
        const std::string base = dir_.file(name);
        envelopes.push_back({vltest::gostPeerOpensslConf(),
                             {"cms", "-encrypt", "-binary", "-gost89", "-in", msg, "-out", base + ".env", "-outform",
                              "PEM", base + ".crt"}});
        opened.push_back({conf_,
                          {"cms", "-decrypt", "-binary", "-engine", "vlengine", "-keyform", "engine", "-inkey",
                           key + "?pin-value=" + kPin, "-recip", base + ".crt", "-in", base + ".env", "-inform", "PEM",
                           "-out", base + ".dec"}});
    }
    for (const vltest::ProcessResult &r : runInParallel(envelopes)) ASSERT_RAN(r);
    for (const vltest::ProcessResult &r : runInParallel(opened)) ASSERT_RAN(r);
    // The files can be compared byte for byte because both cms commands use -binary, which stops
    // openssl from translating line endings.
    for (const auto &[name, key] : keys) EXPECT_EQ(vltest::readFile(dir_.file(name) + ".dec"), vltest::readFile(msg));
}

}  // namespace
