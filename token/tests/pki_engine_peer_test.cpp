// What our engine signs through the request and certificate builders is
// checked by the openssl command with Debian's GOST engine, and our chain
// and revocation verdicts are compared with its own.
#include "token/certificate_checks.h"
#include "token/certificate_fields.h"
#include "token/extension_values.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"
#include "token/request_builder.h"

#include "token/tests/engine_environment.h"
#include "token/tests/pki_fixtures.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace {

::testing::Environment *const kEngine = ::testing::AddGlobalTestEnvironment(new pkitest::EngineEnvironment);

// A macro and not a function, because ASSERT_EQ has to return from the test itself. On failure it
// shows both output streams of the command.
#define ASSERT_RAN(result) ASSERT_EQ((result).exitCode, 0) << (result).err << (result).out

// Runs the command in a process of its own with the peer's configuration, so its verdict does not
// come from the engine loaded in this program.
vltest::ProcessResult peer(const std::vector<std::string> &args)
{
    return vltest::runOpenssl(vltest::gostPeerOpensslConf(), args);
}

// Makes a GOST R 34.10-2012 256-bit key with parameter set A, or returns null if any step fails.
// The algorithm comes from the engine that kEngine loads, so this may be called from tests but not
// from static initialisers.
EvpPkeyPtr newGostKey()
{
    using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
    CtxPtr context(EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr));
    EVP_PKEY *key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0
        || EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", "A") <= 0 || EVP_PKEY_keygen(context.get(), &key) <= 0)
        return nullptr;
    return EvpPkeyPtr(key);
}

// Returns null when the file holds no readable private key; the caller has to check.
EvpPkeyPtr fixtureKey(const std::string &name)
{
    const QByteArray pem = pkitest::fixture(name);
    BioPtr bio = memoryBio(pem);
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Signs as the administrator token does: the GOST R 34.11-2012 digest found
// by its short name.
bool signCertificate(X509 *certificate, EVP_PKEY *key)
{
    // The lookup gives null if no digest of that name is registered, and the function then returns
    // false. Success is tested in two ways below: EVP_DigestSignInit returns 1, while
    // X509_sign_ctx returns the signature's length.
    const EVP_MD *digest = EVP_get_digestbyname("md_gost12_256");
    using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
    MdCtxPtr context(EVP_MD_CTX_new());
    return digest && context && EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key) == 1
           && X509_sign_ctx(certificate, context.get()) > 0;
}

// Follows one key from request to certificate: our engine signs the request, the peer verifies it,
// the fixture CA issues a certificate from it, and then both sides check the chain.
TEST(PkiEnginePeer, RequestSignedWithOurEngineVerifiesAtThePeer)
{
    EvpPkeyPtr key = newGostKey();
    ASSERT_NE(key, nullptr);
    const SubjectMap subject = {{"CN", QStringLiteral("Первичное подключение TLS")}, {"serialNumber", "label-1"},
                                {"INN", "007707083893"}, {"SNILS", "12345678901"}};
    // The raw extension list borrows this object through get(), so it has to live until
    // makeRequest returns.
    Asn1ObjectPtr label = objectFromText("1.2.643.3.123.3.5");
    X509ReqPtr request = makeRequest(
        subject, key.get(),
        {{NID_subject_key_identifier, "hash"},
         {NID_key_usage, "critical, nonRepudiation, digitalSignature, keyAgreement"},
         {NID_basic_constraints, "CA:FALSE"},
         {NID_crl_distribution_points, "URI:http://ca.example.test/ca/0000x509.crl"}},
        {{label.get(), utf8StringDer("1.2.643.3.123.3.5", "label-1")}});
    // No digest named: the key's default one.
    ASSERT_GT(X509_REQ_sign(request.get(), key.get(), nullptr), 0);
    const QByteArray requestPem = toPemRequest(request.get(), Encoding::Pem);

    vltest::TempDir dir;
    vltest::writeFile(dir.file("request.pem"), requestPem.toStdString());
    const vltest::ProcessResult verified = peer({"req", "-in", dir.file("request.pem"), "-verify", "-noout"});
    ASSERT_RAN(verified);
    // Both streams are searched together, so it does not matter which one the command writes its
    // verdict to.
    EXPECT_NE((verified.out + verified.err).find("verify OK"), std::string::npos) << verified.err;

    // The CA of the fixtures issues a certificate for it; the peer checks the chain.
    X509Ptr certificate = makeCertificateFromRequest(
        requestPem, pkitest::fixture("ca.pem"), std::vector<unsigned char>(16, 0x5a),
        generalizedTimeString(QDateTime::currentDateTimeUtc()),
        generalizedTimeString(QDateTime::currentDateTimeUtc().addMonths(36)),
        {{NID_authority_key_identifier, "keyid"}});
    // makeCertificateFromRequest gets only the issuer's certificate, not its key, so signing is a
    // separate step. The key must belong to ca.pem, or neither chain check could succeed.
    EvpPkeyPtr caKey = fixtureKey("ca.key");
    ASSERT_NE(caKey, nullptr);
    ASSERT_TRUE(signCertificate(certificate.get(), caKey.get()));
    const QByteArray issued = toPemCertificate(certificate.get(), Encoding::Pem);
    vltest::writeFile(dir.file("issued.pem"), issued.toStdString());
    // Only the root is trusted; ca.pem is offered as an intermediate. The peer must therefore
    // build issued, ca, root and check each signature on the way.
    const vltest::ProcessResult chain =
        peer({"verify", "-CAfile", pkitest::fixtureDir() + "/root.pem", "-untrusted",
              pkitest::fixtureDir() + "/ca.pem", dir.file("issued.pem")});
    ASSERT_RAN(chain);
    EXPECT_NE(chain.out.find(": OK"), std::string::npos) << chain.out;

    // The same roles for our own check: trusted roots, then intermediates, and no CRLs, since
    // revocation is left to the next test.
    EXPECT_TRUE(verifyCertificateChain(issued, {pkitest::fixture("root.pem")}, {pkitest::fixture("ca.pem")}, {},
                                       false));
    // The public key must pass from the request into the certificate unchanged.
    EXPECT_EQ(requestPublicKey(requestPem), certificatePublicKey(issued));
    // 0x5a has its top bit clear, so the sixteen bytes are a positive number as they stand and
    // show as sixteen pairs.
    EXPECT_EQ(certificateSerial(issued), QString("5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a"));
}

TEST(PkiEnginePeer, RevocationVerdictsAgreeWithOpensslVerify)
{
    // openssl verify -crl_check treats certificateHold as revoked, as we do
    // when hold is not accepted, and removeFromCRL as not revoked.
    const std::vector<std::string> certificates = {"ee_good", "ee_hold", "ee_remove", "ee_keycomp", "ee_noreason",
                                                   "expired"};
    const std::string dir = pkitest::fixtureDir();
    // -crl_check looks up only the checked certificate itself, not its issuers, so the CA's own
    // CRL is enough.
    std::vector<std::string> args = {"verify", "-crl_check", "-CAfile", dir + "/root.pem", "-untrusted",
                                     dir + "/ca.pem", "-CRLfile", dir + "/ca_crl.pem"};
    for (const std::string &name : certificates)
        args.push_back(dir + "/" + name + ".pem");
    // The exit code is not asserted: rejected certificates are expected here and make it non-zero.
    // One run gives a verdict for each file.
    const vltest::ProcessResult verdicts = peer(args);

    for (const std::string &name : certificates) {
        // A file without an OK line counts as rejected. No name in the list is the ending of
        // another, so one certificate's line cannot be taken for another's.
        const bool peerAccepts = verdicts.out.find(name + ".pem: OK") != std::string::npos;
        const bool weAccept = verifyCertificateChain(pkitest::fixture(name + ".pem"), {pkitest::fixture("root.pem")},
                                                     {pkitest::fixture("ca.pem")}, {pkitest::fixture("ca_crl.pem")},
                                                     false);
        EXPECT_EQ(weAccept, peerAccepts) << name << "\n" << verdicts.out << verdicts.err;
    }
}

}  // namespace
