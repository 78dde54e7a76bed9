// Keys, certificates and requests made by our engine checked by Debian's GOST
// engine, and certificates made by Debian's engine and by GnuTLS checked by
// ours: each `openssl` run is a separate process; our engine is also bound
// in this process to check the peers' certificates directly.
#include <string>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "engine/tests/engine_support.h"
#include "engine/tests/peer_support.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::runOurs;
using vlengtest::runPeer;

vlengtest::X509Ptr readPem(const std::string &path) {
    // Null tells the caller that the file could not be opened or holds no readable certificate.
    // The certificate does not depend on the BIO, which is freed at once.
    BIO *bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) return nullptr;
    vlengtest::X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

// Verifies a self-signed certificate in this process and with our `openssl verify`.
void expectWeVerify(const std::string &certPath) {
    vlengtest::X509Ptr cert = readPem(certPath);
    // A failed ASSERT leaves only this function: the calling test is marked as failed but goes on
    // with its next step.
    ASSERT_TRUE(cert) << certPath;
    // Borrowed from the certificate, so it is not freed and must not be used after `cert` is gone.
    EVP_PKEY *pub = X509_get0_pubkey(cert.get());
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(X509_verify(cert.get(), pub), 1);
    // The certificate is given twice, as the trusted CA and as the one to check, because a
    // self-signed certificate is its own issuer.
    vltest::ProcessResult r = runOurs({"verify", "-CAfile", certPath, certPath});
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find(": OK"), std::string::npos) << r.out;
}

TEST(PkiPeer, GenpkeyOnEveryParamsetGivesKeysThePeerAgreesWith) {
    struct Case {
        const char *alg;
        const char *letter;
    };
    // These are the names our engine takes; the XA and XB sets exist for the 2001 algorithm only.
    const Case cases[] = {{"gost2001", "A"},     {"gost2001", "B"},     {"gost2001", "C"},     {"gost2001", "XA"},
                          {"gost2001", "XB"},    {"gost2012_256", "A"}, {"gost2012_256", "B"}, {"gost2012_256", "C"},
                          {"gost2012_256", "D"}, {"gost2012_512", "A"}, {"gost2012_512", "B"}, {"gost2012_512", "C"}};
    vltest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.alg) + " paramset:" + c.letter);
        // Algorithm and letter together, as in `gost2012_256A.pem`, keep the cases apart in the
        // shared directory.
        std::string key = dir.file(std::string(c.alg) + c.letter + ".pem");
        vltest::ProcessResult gen =
            runOurs({"genpkey", "-algorithm", c.alg, "-pkeyopt", std::string("paramset:") + c.letter, "-out", key});
        ASSERT_RAN(gen);
        // Both derive the public key from the private one: the same point means
        // the peer read our PKCS#8 and our curves as we meant them. (The peer
        // leaves out the optional hash parameter that we write, so the DER
        // may differ; the keys must not.)
        vltest::ProcessResult ours = runOurs({"pkey", "-in", key, "-pubout", "-outform", "DER"});
        vltest::ProcessResult peer = runPeer({"pkey", "-in", key, "-pubout", "-outform", "DER"});
        ASSERT_RAN(ours);
        ASSERT_RAN(peer);
        // The DER comes through standard output as raw bytes and may contain zeros, so it is taken
        // over by its range and not as text.
        vlengtest::Pkey ourKey = vlengtest::fromPublicDer(vlengtest::Bytes(ours.out.begin(), ours.out.end()));
        vlengtest::Pkey peerKey = vlengtest::fromPublicDer(vlengtest::Bytes(peer.out.begin(), peer.out.end()));
        ASSERT_TRUE(ourKey);
        ASSERT_TRUE(peerKey);
        // The comparison covers the curve and the public point. Only 1 means equal; 0 and the
        // negative results stand for different or incomparable keys.
        EXPECT_EQ(EVP_PKEY_eq(ourKey.get(), peerKey.get()), 1);
    }
}

TEST(PkiPeer, OurCertificatesAndRequestsVerifyWithThePeer) {
    struct Case {
        const char *alg;
        const char *letter;
    };
    vltest::TempDir dir;
    for (const Case &c : {Case{"gost2012_256", "A"}, Case{"gost2012_256", "B"}, Case{"gost2012_512", "A"},
                          Case{"gost2001", "A"}}) {
        SCOPED_TRACE(std::string(c.alg) + " paramset:" + c.letter);
        std::string base = dir.file(std::string(c.alg) + c.letter);
        ASSERT_RAN(runOurs({"genpkey", "-algorithm", c.alg, "-pkeyopt", std::string("paramset:") + c.letter, "-out",
                            base + ".key"}));
        // Certificate and request are made from the same key file, so the peer checks our
        // signature in both formats. Two days of validity outlast the run.
        ASSERT_RAN(runOurs({"req", "-new", "-x509", "-key", base + ".key", "-subj", "/CN=vlengine test CA", "-days",
                            "2", "-out", base + ".crt"}));
        ASSERT_RAN(runOurs({"req", "-new", "-key", base + ".key", "-subj", "/CN=vlengine test request", "-out",
                            base + ".csr"}));

        vltest::ProcessResult verify = runPeer({"verify", "-CAfile", base + ".crt", base + ".crt"});
        EXPECT_EQ(verify.exitCode, 0) << verify.err << verify.out;
        // The printed verdict is checked besides the exit code, so that a run which checked
        // nothing does not pass.
        EXPECT_NE(verify.out.find(": OK"), std::string::npos) << verify.out;

        vltest::ProcessResult req = runPeer({"req", "-verify", "-noout", "-in", base + ".csr"});
        EXPECT_EQ(req.exitCode, 0) << req.err << req.out;
        // The message is looked for in both streams, so the test does not depend on which of them
        // `openssl req` writes it to.
        EXPECT_NE((req.out + req.err).find("verify OK"), std::string::npos) << req.err << req.out;
    }
}

TEST(PkiPeer, DebiansCertificatesVerifyWithUs) {
    struct Case {
        const char *alg;
        const char *paramset;
    };
    vltest::TempDir dir;
    // "TCA" is a name for the peer's command line. Our engine never sees it and learns the set
    // from the identifier encoded in the key.
    for (const Case &c : {Case{"gost2012_256", "TCA"}, Case{"gost2012_256", "A"}, Case{"gost2012_512", "A"},
                          Case{"gost2012_512", "C"}}) {
        SCOPED_TRACE(std::string(c.alg) + " paramset:" + c.paramset);
        std::string base = dir.file(std::string(c.alg) + c.paramset);
        // The roles of the test above are swapped: the peer makes the key, the certificate and the
        // request, and our engine only reads and checks them.
        ASSERT_RAN(runPeer({"genpkey", "-algorithm", c.alg, "-pkeyopt", std::string("paramset:") + c.paramset,
                            "-out", base + ".key"}));
        ASSERT_RAN(runPeer({"req", "-new", "-x509", "-key", base + ".key", "-subj", "/CN=peer CA", "-days", "2",
                            "-out", base + ".crt"}));
        ASSERT_RAN(runPeer({"req", "-new", "-key", base + ".key", "-subj", "/CN=peer request", "-out",
                            base + ".csr"}));
        expectWeVerify(base + ".crt");
        vltest::ProcessResult req = runOurs({"req", "-verify", "-noout", "-in", base + ".csr"});
        EXPECT_EQ(req.exitCode, 0) << req.err << req.out;
        // We read the peer's private key too, and find the certificate's key in it.
        vltest::ProcessResult fromKey = runOurs({"pkey", "-in", base + ".key", "-pubout"});
        vltest::ProcessResult fromCert = runOurs({"x509", "-in", base + ".crt", "-noout", "-pubkey"});
        ASSERT_RAN(fromKey);
        ASSERT_RAN(fromCert);
        // Both texts were written by our own `openssl`, so they can be compared as strings. In the
        // genpkey test two different engines write the keys, which therefore have to be decoded
        // first.
        EXPECT_EQ(fromKey.out, fromCert.out);
    }
}

TEST(PkiPeer, GnutlsCertificatesVerifyWithUs) {
    vltest::TempDir dir;
    std::string tmpl = dir.file("cert.tmpl");
    // `ca` and `cert_signing_key` mark the certificate as one that may sign others, the part it
    // plays in expectWeVerify as its own issuer. One template serves both key types.
    vltest::writeFile(tmpl, "cn = \"certtool peer\"\nserial = 1\nexpiration_days = 2\nca\ncert_signing_key\n");
    for (const char *type : {"gost12-256", "gost12-512"}) {
        SCOPED_TRACE(type);
        std::string base = dir.file(type);
        // certtool is a program apart from OpenSSL, so it is started directly and without an
        // engine configuration. Its key and certificate encoding comes from a third
        // implementation, independent of both engines.
        vltest::ProcessResult key = vltest::runProcess(
            {"certtool", "--generate-privkey", "--key-type", type, "--outfile", base + ".key"});
        ASSERT_RAN(key);
        vltest::ProcessResult cert =
            vltest::runProcess({"certtool", "--generate-self-signed", "--load-privkey", base + ".key", "--template",
                                tmpl, "--outfile", base + ".crt"});
        ASSERT_RAN(cert);
        // Both the check in this process and the one by `openssl verify` have to accept the
        // certificate.
        expectWeVerify(base + ".crt");
    }
}

}  // namespace
