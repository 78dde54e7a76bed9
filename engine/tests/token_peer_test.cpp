// What Debian's GOST engine, in separate `openssl` processes, makes of our
// token keys and our key transport, and what we make of its transports.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "engine/tests/peer_support.h"
#include "engine/tests/token_support.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

// Checks interoperability by exchanging files with another implementation run as a child process.
// Each test makes its keys in this process, writes PEM or raw files into a temporary directory,
// runs the peer on them and compares its output or files with what was expected. One test covers
// signatures made on the token, the other two cover key transport in each direction. Token keys
// hand over only public material; the private key file written for the peer belongs to a software
// key.
VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::Pkey;
using vlengtest::PkeyCtx;
using vlengtest::runPeer;

// The paramset picks the token key's curve, while the letter picks the curve of a software key of
// the same type. The name also serves as a file name in the temporary directory.
struct Algorithm {
    const char *name;
    int keyType;
    int paramset;
    int digestParams;
    const char *letter;
    const char *digest;
};
const Algorithm kAlgorithms[] = {
    {"gost2001", NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet,
     NID_id_GostR3411_94_CryptoProParamSet, "A", "md_gost94"},
    {"gost2012_256", NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA, 0, "A", "md_gost12_256"},
    {"gost2012_512", NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetB, 0, "B", "md_gost12_512"},
};

// 32 bytes, matching the output buffer of decryptWith. It contains a zero byte, so a copy that
// stopped at a terminator would be noticed.
const Bytes kCek = vltest::fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F00112233445566778899AABBCCDDEEFF");

void writeFile(const std::string &path, const Bytes &data) {
    // Built from iterators and not from a C string, so zero bytes in the data survive; readFile
    // does the same on the way back.
    vltest::writeFile(path, std::string(data.begin(), data.end()));
}

Bytes readFile(const std::string &path) {
    std::string data = vltest::readFile(path);
    return Bytes(data.begin(), data.end());
}

template <typename Writer>
bool writePem(const std::string &path, Writer write) {
    BIO *bio = BIO_new_file(path.c_str(), "w");
    // If the file cannot be opened the writer is not called and the result is false; BIO_free
    // accepts the null pointer.
    bool ok = bio != nullptr && write(bio);
    // Closing the BIO flushes the file, which must be complete before the peer process reads it.
    BIO_free(bio);
    return ok;
}

// The caller owns the returned name and must free it.
X509_NAME *nameOf(const char *cn) {
    X509_NAME *name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    return name;
}

// A request and a self-signed certificate, both signed through `key`.
void makeRequestAndCertificate(EVP_PKEY *key, const EVP_MD *md, const std::string &base) {
    X509_REQ *req = X509_REQ_new();
    X509_NAME *name = nameOf("token request");
    ASSERT_TRUE(X509_REQ_set_subject_name(req, name));
    ASSERT_TRUE(X509_REQ_set_pubkey(req, key));
    // Signing comes after the subject and key are set, because the signature covers both.
    ASSERT_GT(X509_REQ_sign(req, key, md), 0);
    ASSERT_TRUE(writePem(base + ".csr", [&](BIO *b) { return PEM_write_bio_X509_REQ(b, req) == 1; }));
    X509_REQ_free(req);

    X509 *cert = X509_new();
    // The field counts from zero, so 2 means an X.509 version 3 certificate.
    ASSERT_TRUE(X509_set_version(cert, 2));
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    ASSERT_TRUE(X509_set_subject_name(cert, name));
    // Issuer and subject are the same name, which together with signing by its own key makes the
    // certificate self-signed.
    ASSERT_TRUE(X509_set_issuer_name(cert, name));
    // Valid from a minute ago until an hour from now, so the peer's check does not hinge on the
    // exact second of creation.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    ASSERT_TRUE(X509_set_pubkey(cert, key));
    ASSERT_GT(X509_sign(cert, key, md), 0);
    ASSERT_TRUE(writePem(base + ".crt", [&](BIO *b) { return PEM_write_bio_X509(b, cert) == 1; }));
    X509_free(cert);
    // The request and the certificate each copied the name, so it is freed once, after both are
    // done.
    X509_NAME_free(name);
}

// Returns an empty vector on any failure, which can never equal the 32-byte kCek and so fails the
// comparison in the test.
Bytes decryptWith(EVP_PKEY *recipient, const Bytes &transport) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(recipient, nullptr));
    Bytes out(32);
    size_t len = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &len, transport.data(), transport.size()) <= 0)
        return {};
    out.resize(len);
    return out;
}

class TokenPeer : public vlengtest::TokenTest {
protected:
    Pkey tokenKey(const Algorithm &a, const std::string &serial) {
        return newWrappedKeyPair(serial, a.paramset, a.digestParams);
    }
};

TEST_F(TokenPeer, RequestsAndCertificatesSignedOnTheTokenVerifyWithThePeer) {
    vltest::TempDir dir;
    std::vector<std::string> certs;
    std::string bundle;
    int n = 0;
    for (const Algorithm &a : kAlgorithms) {
        SCOPED_TRACE(a.name);
        Pkey key = tokenKey(a, "A" + std::to_string(++n));
        ASSERT_TRUE(key);
        std::string base = dir.file(a.name);
        makeRequestAndCertificate(key.get(), EVP_get_digestbyname(a.digest), base);
        vltest::ProcessResult req = runPeer({"req", "-verify", "-noout", "-in", base + ".csr"});
        ASSERT_RAN(req);
        // Both output streams are searched together, so it does not matter on which one the peer
        // prints its verdict.
        EXPECT_NE((req.out + req.err).find("verify OK"), std::string::npos) << req.out << req.err;
        certs.push_back(base + ".crt");
        bundle += vltest::readFile(base + ".crt");
    }
    // Every certificate is its own root: one peer run checks them all.
    std::string roots = dir.file("roots.pem");
    vltest::writeFile(roots, bundle);
    std::vector<std::string> args = {"verify", "-CAfile", roots};
    // All certificate paths follow the options, and the peer then prints one line per path, which
    // the loop below looks up as the path followed by OK.
    args.insert(args.end(), certs.begin(), certs.end());
    vltest::ProcessResult verify = runPeer(args);
    ASSERT_RAN(verify);
    for (const std::string &c : certs) EXPECT_NE(verify.out.find(c + ": OK"), std::string::npos) << verify.out;
}

TEST_F(TokenPeer, PeerOpensOurTransportsToSoftwareKeys) {
    vltest::TempDir dir;
    for (const Algorithm &a : kAlgorithms) {
        SCOPED_TRACE(a.name);
        Pkey recipient = vlengtest::generateKey(a.keyType, a.letter);
        ASSERT_TRUE(recipient);
        std::string base = dir.file(std::string("ours_") + a.name);
        // The null cipher writes the key unencrypted, so the peer needs no passphrase to load it.
        ASSERT_TRUE(writePem(base + ".key", [&](BIO *b) {
            return PEM_write_bio_PrivateKey(b, recipient.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }));
        writeFile(base + ".ktr", vlengtest::encrypt(recipient.get(), kCek));
        vltest::ProcessResult peer =
            runPeer({"pkeyutl", "-decrypt", "-inkey", base + ".key", "-in", base + ".ktr", "-out", base + ".cek"});
        ASSERT_RAN(peer);
        // The peer's exit status alone would not show a wrongly unwrapped key, so the recovered
        // bytes are compared too.
        EXPECT_EQ(readFile(base + ".cek"), kCek);
    }
}

TEST_F(TokenPeer, WeOpenThePeersTransportsWithSoftwareAndTokenKeys) {
    vltest::TempDir dir;
    std::string cekPath = dir.file("cek.bin");
    writeFile(cekPath, kCek);
    int n = 0;
    for (const Algorithm &a : kAlgorithms) {
        SCOPED_TRACE(a.name);
        Pkey soft = vlengtest::generateKey(a.keyType, a.letter);
        Pkey token = tokenKey(a, "B" + std::to_string(++n));
        ASSERT_TRUE(soft);
        ASSERT_TRUE(token);
        // The same steps run for a software and a token recipient; for the latter, opening the
        // transport takes a derivation on the token.
        for (EVP_PKEY *recipient : {soft.get(), token.get()}) {
            // The suffix keeps the two recipients' files apart, so the second round cannot read a
            // transport left by the first.
            std::string base = dir.file(std::string(a.name) + (recipient == soft.get() ? "_soft" : "_token"));
            ASSERT_TRUE(writePem(base + ".pub", [&](BIO *b) { return PEM_write_bio_PUBKEY(b, recipient) == 1; }));
            vltest::ProcessResult peer = runPeer(
                {"pkeyutl", "-encrypt", "-pubin", "-inkey", base + ".pub", "-in", cekPath, "-out", base + ".ktr"});
            ASSERT_RAN(peer);
            EXPECT_EQ(decryptWith(recipient, readFile(base + ".ktr")), kCek) << base;
        }
    }
}

}  // namespace
