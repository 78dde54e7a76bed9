// Standalone mode with SoftHSM2, a PKCS#11 library nobody here wrote: loaded
// by path, its tokens chosen by manufacturer, serial, model and padded label,
// a GOST key pair that Debian's engine made stored in it by C_CreateObject,
// found by object and by id; the public key verifies Debian's signature, each
// PIN source logs in, and signing is refused (SoftHSM2 has no GOST
// mechanism). `openssl rand` draws from a SoftHSM2 token.
#include <dlfcn.h>

#include <functional>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

#include "engine/err.h"
#include "engine/tests/peer_support.h"
#include "engine/tests/standalone_support.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

using vlengtest::Bytes;
using vlengtest::hadError;
using vlengtest::inOwnProcess;
using vlengtest::Pkey;
using vlengtest::StandaloneEngine;

// Both tokens get this PIN. It goes unescaped into the `pin-value` of a URI, so it should hold
// only characters that need no percent-encoding.
const std::string kPin = "Soft-pin-1";
const std::string kLabel = "vl soft";  // SoftHSM2 pads it with blanks to 32 bytes
// The URIs below spell this one byte as `id=%D1`, so the two must change together.
const Bytes kId = {0xD1};

// The private value and public point of a GOST key, little-endian, as
// PKCS#11 stores them.
struct KeyValues {
    Bytes priv;
    Bytes pub;  // x || y
    // The NID of the curve; SetUpTestSuite encodes it as the OID in CKA_GOSTR3410_PARAMS.
    int paramset = 0;
};

// Pads with zero bytes at the high end, so a number with leading zeros still fills `size` bytes:
// 0x0102 in 4 bytes becomes 02 01 00 00.
Bytes littleEndian(const BIGNUM *bn, int size) {
    Bytes out(static_cast<size_t>(size));
    BN_bn2lebinpad(bn, out.data(), size);
    return out;
}

// Works for 256-bit keys alone, as each number is written in 32 bytes and `pub` becomes 64. The
// EC_KEY, its group, point and private number are borrowed from `pkey` and must not be freed here;
// just x and y are our own.
KeyValues valuesOf(EVP_PKEY *pkey) {
    const auto *ec = static_cast<const EC_KEY *>(EVP_PKEY_get0(pkey));
    const EC_GROUP *group = EC_KEY_get0_group(ec);
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(group, EC_KEY_get0_public_key(ec), x, y, nullptr);
    KeyValues v;
    v.priv = littleEndian(EC_KEY_get0_private_key(ec), 32);
    v.pub = littleEndian(x, 32);
    Bytes ly = littleEndian(y, 32);
    v.pub.insert(v.pub.end(), ly.begin(), ly.end());
    v.paramset = EC_GROUP_get_curve_name(group);
    BN_free(x);
    BN_free(y);
    return v;
}

// PKCS#11 text fields have a fixed width, are filled up with blanks and have no terminating zero,
// so the size must come from the caller. The 32-byte label field of the first token gives the 7
// characters "vl soft"; a field of blanks gives an empty string.
std::string trimmed(const CK_UTF8CHAR *field, size_t size) {
    while (size > 0 && field[size - 1] == ' ') --size;
    return std::string(reinterpret_cast<const char *>(field), size);
}

// Runs `work` in a logged-in session on the SoftHSM2 token labelled kLabel,
// with the library loaded and initialised for the call alone.
void withSoftHsmSession(const std::function<void(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, const CK_TOKEN_INFO &)> &work) {
    void *lib = dlopen(vlengtest::softhsmModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    ASSERT_EQ(getList(&p11), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slots[8];
    // Goes in as the room in `slots` and comes back as the number of slots filled. With more than
    // eight tokens present the call returns CKR_BUFFER_TOO_SMALL and the assertion stops the
    // helper.
    CK_ULONG n = 8;
    ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_TOKEN_INFO info{};
        ASSERT_EQ(p11->C_GetTokenInfo(slots[i], &info), CKR_OK);
        // The whole label is compared, so the second token, "vl soft two", is passed over.
        if (trimmed(info.label, sizeof info.label) != kLabel) continue;
        CK_SESSION_HANDLE session = 0;
        // Token objects can be created only in a read-write session, and PKCS#11 requires the
        // serial flag in every C_OpenSession call.
        ASSERT_EQ(p11->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        ASSERT_EQ(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(kPin.data())),
                               kPin.size()),
                  CKR_OK);
        // The session and `info` are good only during this call. A failed ASSERT inside `work`
        // returns from `work` alone, so the session is still closed and the library finalised
        // below.
        work(p11, session, info);
        p11->C_CloseSession(session);
    }
    p11->C_Finalize(nullptr);
    dlclose(lib);
}

// The tokens, key files and signature are made once for the suite and shared by its tests. The
// tests that load our engine do so inside inOwnProcess and meet the same tokens again through the
// files in dir_ and SOFTHSM2_CONF.
class SoftHsmPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new vltest::TempDir;
        const std::string conf = dir_->file("softhsm2.conf");
        // With the file backend the tokens live under dir_, so an object that one process stores
        // is there for the next process to find.
        vltest::writeFile(conf, "directories.tokendir = " + dir_->path() + "\nobjectstore.backend = file\n"
                                "log.level = ERROR\nslots.removable = false\n");
        // Has to be set before softhsm2-util runs, since the tool and the library both find the
        // token directory through this variable, and child processes inherit it.
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        // The second token shares manufacturer and model with the first, and its label starts with
        // the first one's label. That gives the tests an ambiguous URI and shows up any matching
        // by prefix.
        for (const std::string &label : {kLabel, kLabel + " two"}) {
            vltest::ProcessResult r = vltest::runProcess({"softhsm2-util", "--init-token", "--free", "--label", label,
                                                          "--pin", kPin, "--so-pin", "Soft-so-pin"});
            ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        }
        // Debian's engine makes the key pair and signs the data.
        vltest::writeFile(dataPath(), std::string(1000, 'd'));
        ASSERT_RAN(vlengtest::runPeer(
            {"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", dir_->file("debian.key")}));
        ASSERT_RAN(vlengtest::runPeer({"pkey", "-in", dir_->file("debian.key"), "-pubout", "-out", dir_->file("debian.pub")}));
        ASSERT_RAN(vlengtest::runPeer({"dgst", "-md_gost12_256", "-sign", dir_->file("debian.key"), "-out", sigPath(),
                                       dataPath()}));
        // Into the token with C_CreateObject, read through our engine in a
        // child so that this process binds no engine.
        inOwnProcess([] {
            StandaloneEngine engine;
            ASSERT_TRUE(engine.bound());
            Pkey key = readPrivate(dir_->file("debian.key"));
            ASSERT_TRUE(key);
            const KeyValues v = valuesOf(key.get());
            withSoftHsmSession([&](CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, const CK_TOKEN_INFO &info) {
                Bytes params = vlengtest::oidDer(v.paramset), digest = vlengtest::oidDer(NID_id_GostR3411_2012_256);
                CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY, privClass = CKO_PRIVATE_KEY;
                CK_KEY_TYPE type = CKK_GOSTR3410;
                CK_BBOOL yes = CK_TRUE;
                // Each attribute holds a pointer, not a copy, so the variables above must live
                // until C_CreateObject has returned. The label's length is 10, "debian key"
                // without its terminating zero, which would otherwise become part of the label.
                std::vector<CK_ATTRIBUTE> common = {
                    {CKA_KEY_TYPE, &type, sizeof type},
                    {CKA_TOKEN, &yes, sizeof yes},
                    {CKA_LABEL, const_cast<char *>("debian key"), 10},
                    {CKA_ID, const_cast<unsigned char *>(kId.data()), kId.size()},
                    {CKA_GOSTR3410_PARAMS, params.data(), params.size()},
                    {CKA_GOSTR3411_PARAMS, digest.data(), digest.size()},
                };
                // Copies the pointers alone: both objects are made from the same type, label, id
                // and parameter buffers, so one label or id in a URI fits the public and the
                // private key.
                std::vector<CK_ATTRIBUTE> pub = common, priv = common;
                Bytes pubValue = v.pub, privValue = v.priv;
                pub.push_back({CKA_CLASS, &pubClass, sizeof pubClass});
                pub.push_back({CKA_VALUE, pubValue.data(), pubValue.size()});
                pub.push_back({CKA_VERIFY, &yes, sizeof yes});
                priv.push_back({CKA_CLASS, &privClass, sizeof privClass});
                priv.push_back({CKA_VALUE, privValue.data(), privValue.size()});
                // Hides the object from sessions that are not logged in, so finding this key
                // depends on the PIN.
                priv.push_back({CKA_PRIVATE, &yes, sizeof yes});
                priv.push_back({CKA_SIGN, &yes, sizeof yes});
                CK_OBJECT_HANDLE h = 0;
                ASSERT_EQ(p11->C_CreateObject(session, pub.data(), pub.size(), &h), CKR_OK);
                ASSERT_EQ(p11->C_CreateObject(session, priv.data(), priv.size(), &h), CKR_OK);
                // SoftHSM2 chooses the serial number when it initialises the token, so it can't be
                // a constant. A file carries it out of the child process to serial().
                vltest::writeFile(dir_->file("serial"), trimmed(info.serialNumber, sizeof info.serialNumber));
            });
        });
    }

    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        unsetenv("SOFTHSM2_CONF");
    }

    static std::string dataPath() { return dir_->file("data"); }
    static std::string sigPath() { return dir_->file("data.sig"); }
    static std::string serial() { return vltest::readFile(dir_->file("serial")); }

    // Needs an engine bound in this process, because OpenSSL has no GOST key method of its own. No
    // passphrase callback is given, which suits the unencrypted file genpkey writes here. The
    // caller checks for a null key.
    static Pkey readPrivate(const std::string &path) {
        BIO *bio = BIO_new_file(path.c_str(), "r");
        Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        return key;
    }
    static Pkey readPublic(const std::string &path) {
        BIO *bio = BIO_new_file(path.c_str(), "r");
        Pkey key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        return key;
    }

    // An engine with SoftHSM2 loaded, in the calling (child) process.
    static std::unique_ptr<StandaloneEngine> softHsmEngine() {
        // EXPECT is used here since ASSERT can't return from a function that gives back a value; a
        // failure is recorded and the test goes on.
        auto engine = std::make_unique<StandaloneEngine>();
        EXPECT_TRUE(engine->bound());
        EXPECT_TRUE(engine->command("pkcs11_path", vlengtest::softhsmModulePath().c_str()));
        return engine;
    }

    // Valid from SetUpTestSuite to TearDownTestSuite; the path helpers and the tests dereference
    // it without a check.
    static vltest::TempDir *dir_;
};

vltest::TempDir *SoftHsmPeer::dir_ = nullptr;

TEST_F(SoftHsmPeer, TokenFieldsMatchWithoutTheirPadding) {
    ASSERT_FALSE(serial().empty());
    inOwnProcess([] {
        auto engine = softHsmEngine();
        Pkey debian = readPublic(dir_->file("debian.pub"));
        ASSERT_TRUE(debian);
        // The first URI names the token and the key by label, the second by the other token fields
        // and the id. The second needs the serial number, as manufacturer and model fit both
        // tokens.
        for (const std::string &uri :
             {std::string("pkcs11:token=vl%20soft;object=debian%20key"),
              "pkcs11:manufacturer=SoftHSM%20project;model=SoftHSM%20v2;serial=" + serial() + ";id=%D1"}) {
            Pkey key = engine->loadPublic(uri);
            ASSERT_TRUE(key) << uri;
            EXPECT_EQ(EVP_PKEY_eq(key.get(), debian.get()), 1) << uri;
        }
        struct Refused {
            std::string uri;
            int reason;
        };
        // The first URI is ambiguous although just one token holds the key, because the token is
        // chosen before any object is looked for. In the second, a blank written in the URI counts
        // as part of the label, even though the stored field has blanks there too. In the third,
        // "vl" begins both labels but equals neither.
        for (const Refused &r : {Refused{"pkcs11:manufacturer=SoftHSM%20project;object=debian%20key",
                                         VL_ENG_R_AMBIGUOUS_P11_URI},
                                 Refused{"pkcs11:token=vl%20soft%20;object=debian%20key", VL_ENG_R_COULD_NOT_FIND_TOKEN},
                                 Refused{"pkcs11:token=vl;object=debian%20key", VL_ENG_R_COULD_NOT_FIND_TOKEN}}) {
            EXPECT_FALSE(engine->loadPublic(r.uri)) << r.uri;
            EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), r.reason, "choose_device")) << r.uri;
        }
    });
}

// Passes only if the point kept its curve, its byte order and x before y on the way from Debian's
// key file through valuesOf and the token, as the signature was made outside our engine.
TEST_F(SoftHsmPeer, ThePublicKeyVerifiesDebiansSignature) {
    inOwnProcess([] {
        auto engine = softHsmEngine();
        const std::string data = vltest::readFile(dataPath()), sig = vltest::readFile(sigPath());
        for (const char *uri : {"pkcs11:token=vl%20soft;object=debian%20key", "pkcs11:token=vl%20soft;id=%D1"}) {
            Pkey key = engine->loadPublic(uri);
            ASSERT_TRUE(key) << uri;
            vlengtest::MdCtx ctx(EVP_MD_CTX_new());
            ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_get_digestbyname("md_gost12_256"), nullptr, key.get()),
                      1);
            // A wrong signature gives 0 and other errors may give a negative value, so the result
            // is compared with 1 and not taken as a truth value.
            EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.data()), sig.size(),
                                       reinterpret_cast<const unsigned char *>(data.data()), data.size()),
                      1)
                << uri;
        }
    });
}

TEST_F(SoftHsmPeer, EachPinSourceLogsInAndSigningIsRefused) {
    inOwnProcess([] {
        auto engine = softHsmEngine();
        const std::string pinFile = dir_->file("pin");
        vltest::writeFile(pinFile, kPin);
        const std::string uri = "pkcs11:token=vl%20soft;object=debian%20key";
        // The empty query leaves the prompt as the only source of the PIN. The prompt holds the
        // right answer in all three rounds, so its count of questions shows which source was used:
        // 1 for the empty query and 0 for the other two.
        for (const std::string &query : {"?pin-value=" + kPin, "?pin-source=file:" + pinFile, std::string()}) {
            SCOPED_TRACE(query.empty() ? "prompt" : query);
            vlengtest::PinPrompt prompt;
            prompt.answer = kPin;
            Pkey key = engine->loadPrivate(uri + query, prompt.method(), &prompt);
            ASSERT_TRUE(key);
            EXPECT_EQ(prompt.asked, query.empty() ? 1 : 0);
            vlengtest::MdCtx ctx(EVP_MD_CTX_new());
            Bytes sig(64);
            size_t len = sig.size();
            const unsigned char data[] = "data";
            // Either step may be the one to refuse, and the second runs only if the first
            // succeeded. The error checked next shows that the refusal came from starting the
            // signature in the token's session.
            EXPECT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_get_digestbyname("md_gost12_256"), nullptr,
                                           key.get()) != 1 ||
                        EVP_DigestSign(ctx.get(), sig.data(), &len, data, sizeof data) != 1);
            EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_PKCS11_MECHANISM_INVALID, "vl_eng_p11_sess_sign_init"));
        }
        // The same key with a wrong PIN in the URI and no prompt passed: the load must fail at the
        // login, not in the search for the token or the key.
        EXPECT_FALSE(engine->loadPrivate(uri + "?pin-value=Wrong-pin"));
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_PKCS11_PIN_INCORRECT, "vl_eng_p11_sess_login"));
    });
}

// Runs the real openssl program, so the module path and the token URI reach the engine through a
// configuration file and not through commands as in the tests above.
TEST_F(SoftHsmPeer, OpensslRandWithASoftHsmRandomToken) {
    const std::string conf = vlengtest::writeStandaloneConf(dir_->file("rand.cnf"), vlengtest::softhsmModulePath(),
                                                            "pkcs11:token=vl%20soft");
    vltest::ProcessResult r = vltest::runOpenssl(conf, {"rand", "-hex", "16"});
    ASSERT_RAN(r);
    // 16 random bytes print as 32 hexadecimal digits and a newline.
    EXPECT_EQ(r.out.size(), 33u) << r.out;
    // A URI that names no SoftHSM2 token stops the configuration.
    const std::string none = vlengtest::writeStandaloneConf(dir_->file("none.cnf"), vlengtest::softhsmModulePath(),
                                                            "pkcs11:token=nobody");
    EXPECT_NE(vltest::runOpenssl(none, {"rand", "-hex", "16"}).exitCode, 0);
}

}  // namespace
