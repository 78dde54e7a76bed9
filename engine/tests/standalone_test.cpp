// Standalone mode in this process with the token module loaded by path: the
// control commands, keys found by `pkcs11:` URI, the three PIN sources, the
// random token, and the teardown. Every case binds its own engine in a child
// process (one engine per process).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "engine/engine.h"
#include "engine/err.h"
#include "engine/rand.h"
#include "engine/tests/secret_checker.h"
#include "engine/tests/bus_tokens.h"
#include "engine/tests/standalone_support.h"
#include "engine/tests/token_support.h"

// Before OpenSSL's first allocation: the PIN case watches freed memory.
const bool checkerInstalled = vlengtest::installSecretChecker();

namespace {

using vlengtest::Bytes;
using vlengtest::BusTokens;
using vlengtest::hadError;
using vlengtest::inOwnProcess;
using vlengtest::PinPrompt;
using vlengtest::Pkey;
using vlengtest::StandaloneEngine;

// Distinctive, so that the freed-memory checker meets it nowhere else.
const std::string kPin = "Pin-4f7e9c21";
// Names the token alone; cases append path attributes after a semicolon and the PIN query after a
// question mark.
const std::string kUriA = "pkcs11:token=vl%20token";

int engineLib() { return vl_eng_engine_err_lib(); }

// Token "vl token" (00001A2B) with key pairs "signer" (id 01) and "spare"
// (id 02); token "other" (00003C4D) with "signer" (id 01) and "halfway",
// whose private half is gone.
void makeTokens(BusTokens &tokens) {
    tokens.addToken("1A2B", "vl token", kPin);
    tokens.addToken("3C4D", "other", kPin);
    tokens.addKeyPair("1A2B", "signer", {0x01}, NID_id_tc26_gost_3410_2012_256_paramSetA, kPin);
    tokens.addKeyPair("1A2B", "spare", {0x02}, NID_id_tc26_gost_3410_2012_512_paramSetA, kPin);
    // Both tokens hold a key pair labelled "signer" with id 01, so neither label nor id picks a
    // single key until the URI also settles the token.
    tokens.addKeyPair("3C4D", "signer", {0x01}, NID_id_tc26_gost_3410_2012_256_paramSetB, kPin);
    tokens.addKeyPair("3C4D", "halfway", {0x03}, NID_id_tc26_gost_3410_2012_256_paramSetA, kPin);
    // Leaves the public half behind, which still loads as a public key but makes a private load
    // fail.
    tokens.removePrivateKey("3C4D", "halfway", kPin);
}

// A signature by `signer` that `verifier` accepts.
bool signsAndVerifies(EVP_PKEY *signer, EVP_PKEY *verifier) {
    const Bytes data(100, 0x42);
    vlengtest::MdCtx sign(EVP_MD_CTX_new()), verify(EVP_MD_CTX_new());
    // EVP_PKEY_size gives the largest signature size; EVP_DigestSign sets len to the real one, and
    // that many bytes are verified.
    Bytes sig(EVP_PKEY_size(signer));
    size_t len = sig.size();
    // No digest is named, so the key type's default is used on both sides. The chain stops at the
    // first failure, so a key that cannot sign gives false without a verification being tried.
    return EVP_DigestSignInit(sign.get(), nullptr, nullptr, nullptr, signer) == 1 &&
           EVP_DigestSign(sign.get(), sig.data(), &len, data.data(), data.size()) == 1 &&
           EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, verifier) == 1 &&
           EVP_DigestVerify(verify.get(), sig.data(), len, data.data(), data.size()) == 1;
}

std::string writeTemp(const std::string &dir, const std::string &name, const std::string &content) {
    std::string path = dir + "/" + name;
    vltest::writeFile(path, content);
    return path;
}

class Standalone : public vlengtest::EmptyErrorQueueTest {};

TEST_F(Standalone, CommandsAndTheirRefusals) {
    inOwnProcess([] {
        StandaloneEngine engine;
        ASSERT_TRUE(engine.bound());
        ENGINE *e = engine.get();
        const ENGINE_CMD_DEFN *defs = ENGINE_get_cmd_defns(e);
        ASSERT_NE(defs, nullptr);
        // A caller can pass these numbers straight to ENGINE_ctrl, as the calls with 201 and 300
        // below do, so they must stay fixed along with the names.
        const ENGINE_CMD_DEFN expected[] = {{200, "enable_rand", "Enable rand method", ENGINE_CMD_FLAG_STRING},
                                            {201, "pkcs11_path", "Path to PKCS#11 library", ENGINE_CMD_FLAG_STRING},
                                            {202, "rand_token", "Rand token URI", ENGINE_CMD_FLAG_STRING}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(defs[i].cmd_num, expected[i].cmd_num);
            EXPECT_STREQ(defs[i].cmd_name, expected[i].cmd_name);
            EXPECT_STREQ(defs[i].cmd_desc, expected[i].cmd_desc);
            EXPECT_EQ(defs[i].cmd_flags, expected[i].cmd_flags);
        }
        // OpenSSL walks the table until it meets a zero command number, so the terminator must
        // follow the third entry directly.
        EXPECT_EQ(defs[3].cmd_num, 0u);

        // Nothing works before a library is loaded.
        EXPECT_FALSE(engine.loadPrivate(kUriA));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_NO_PKCS11_LIBRARY_LOADED, "load_key"));
        EXPECT_FALSE(engine.command("rand_token", kUriA.c_str()));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_NO_PKCS11_LIBRARY_LOADED, "vl_eng_standalone_set_rand_token"));

        // 300 is not a number in the table, while 201 is known but needs a string, so the two
        // calls fail for different reasons.
        EXPECT_EQ(ENGINE_ctrl(e, 300, 0, const_cast<char *>("x"), nullptr), 0);
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_WRONG_CTRL, "handle_ctrl"));
        EXPECT_EQ(ENGINE_ctrl(e, 201, 0, nullptr, nullptr), 0);
        EXPECT_TRUE(hadError(engineLib(), ERR_R_PASSED_INVALID_ARGUMENT, "handle_ctrl"));

        EXPECT_FALSE(engine.command("enable_rand", "maybe"));
        EXPECT_TRUE(hadError(engineLib(), ERR_R_PASSED_INVALID_ARGUMENT, "bool_caller"));
        EXPECT_TRUE(engine.command("enable_rand", "yes"));
        EXPECT_EQ(ENGINE_get_RAND(e), vl_eng_rand_method());
        EXPECT_TRUE(engine.command("enable_rand", "no"));
        EXPECT_EQ(ENGINE_get_RAND(e), nullptr);

        EXPECT_FALSE(engine.command("pkcs11_path", "/nonexistent/libnothing.so"));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_COULD_NOT_LOAD_LIBRARY, "vl_eng_dl_open"));
        // The maths library loads but has no PKCS#11 entry point, so this gets one step further
        // than the missing file above.
        EXPECT_FALSE(engine.command("pkcs11_path", "libm.so.6"));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_COULD_NOT_FIND_SYMBOL_IN_LIBRARY, "vl_eng_dl_sym"));
        BusTokens tokens;
        // Succeeds after two failed paths, so a failed load leaves the setting free; after a
        // success the path is fixed and even the same value is refused.
        EXPECT_TRUE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));
        EXPECT_FALSE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_VALUE_HAS_BEEN_ALREADY_SET, "vl_eng_standalone_set_pkcs11_path"));
    });
}

TEST_F(Standalone, TheWorkstationsBindingHasNoneOfIt) {
    inOwnProcess([] {
        ENGINE *e = ENGINE_new();
        // A zero second argument selects the binding without standalone mode. The engine is not
        // initialised or made a default here, so ENGINE_free alone releases it.
        ASSERT_EQ(vl_eng_bind(e, 0), 1);
        EXPECT_EQ(ENGINE_get_cmd_defns(e), nullptr);
        EXPECT_EQ(ENGINE_get_ctrl_function(e), nullptr);
        EXPECT_EQ(ENGINE_get_load_privkey_function(e), nullptr);
        EXPECT_EQ(ENGINE_get_load_pubkey_function(e), nullptr);
        EXPECT_EQ(ENGINE_free(e), 1);
    });
}

TEST_F(Standalone, KeyUrisChooseTokenAndObjects) {
    inOwnProcess([] {
        BusTokens tokens;
        makeTokens(tokens);
        // Declared after the tokens, so the engine is destroyed first and its library is finalised
        // while the bus still exists.
        StandaloneEngine engine;
        ASSERT_TRUE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));
        const std::string pin = "?pin-value=" + kPin;

        // Reference public keys, each named by attributes the cases below do not use.
        Pkey aSigner = engine.loadPublic("pkcs11:serial=00001A2B;id=%01");
        Pkey aSpare = engine.loadPublic("pkcs11:serial=00001A2B;id=%02");
        Pkey bSigner = engine.loadPublic("pkcs11:serial=00003C4D;id=%01");
        ASSERT_TRUE(aSigner && aSpare && bSigner);
        EXPECT_EQ(EVP_PKEY_get_id(aSpare.get()), NID_id_GostR3410_2012_512);

        struct Found {
            std::string uri;
            EVP_PKEY *key;
        };
        // Each URI reaches its key by a different mix of attributes. The third has no token label:
        // the manufacturer fits both tokens, and the serial number decides.
        const Found found[] = {
            {"pkcs11:token=vl%20token;object=signer" + pin, aSigner.get()},
            {"pkcs11:token=vl%20token;id=%02" + pin, aSpare.get()},
            {"pkcs11:manufacturer=VL%20simulated%20tokens;model=VL%20Token;serial=00003C4D;object=signer" + pin,
             bSigner.get()},
            {"pkcs11:token=other;object=signer;id=%01" + pin, bSigner.get()},
        };
        for (const Found &f : found) {
            SCOPED_TRACE(f.uri);
            Pkey key = engine.loadPrivate(f.uri);
            ASSERT_TRUE(key);
            // Equality compares public keys; the signature then proves that the private half on
            // the token is reached and belongs to it.
            EXPECT_EQ(EVP_PKEY_eq(key.get(), f.key), 1);
            EXPECT_TRUE(signsAndVerifies(key.get(), f.key));
        }

        struct Refused {
            std::string uri;
            int reason;
            const char *func;
        };
        // The function name shows how far a load got. A missing scheme, a cut escape such as %4,
        // an id placed in the query, a PIN source without "file:" and a NUL in its path stop in
        // the parser. The rest parse and fail while the token or the objects are chosen:
        // object=signer alone fits two tokens, and the token alone fits two key pairs.
        const Refused refused[] = {
            {"pkcs11:object=signer" + pin, VL_ENG_R_AMBIGUOUS_P11_URI, "choose_device"},
            {"pkcs11:token=nobody;object=signer" + pin, VL_ENG_R_COULD_NOT_FIND_TOKEN, "choose_device"},
            {kUriA + pin, VL_ENG_R_AMBIGUOUS_P11_URI, "find_object"},
            {kUriA + ";object=missing" + pin, VL_ENG_R_COULD_NOT_FIND_PUBLIC_KEY, "find_keypair"},
            {"pkcs11:token=other;object=halfway" + pin, VL_ENG_R_COULD_NOT_FIND_PRIVATE_KEY, "find_keypair"},
            {kUriA + ";object=signer?id=%01", VL_ENG_R_WRONG_URI, "parse_attr"},
            {kUriA + ";object=signer%4", VL_ENG_R_WRONG_URI, "decode_hex"},
            {kUriA + ";object=signer?pin-source=/etc/pin", VL_ENG_R_WRONG_URI, "parse_pin_source"},
            {kUriA + ";object=signer?pin-source=file:a%00b", VL_ENG_R_WRONG_URI, "parse_pin_source"},
            {"pkcs11-token=vl", VL_ENG_R_WRONG_URI, "parse_key_uri"},
        };
        for (const Refused &r : refused) {
            SCOPED_TRACE(r.uri);
            EXPECT_FALSE(engine.loadPrivate(r.uri));
            EXPECT_TRUE(hadError(engineLib(), r.reason, r.func));
        }

        // A public key needs no PIN, and has no private half to sign with.
        Pkey pub = engine.loadPublic("pkcs11:token=other;object=halfway");
        ASSERT_TRUE(pub);
        EXPECT_FALSE(signsAndVerifies(pub.get(), pub.get()));
        ERR_clear_error();
    });
}

TEST_F(Standalone, PinFromTheUriAFileOrThePrompt) {
    inOwnProcess([] {
        vltest::TempDir dir;
        BusTokens tokens;
        tokens.addToken("1A2B", "vl token", kPin);
        tokens.addKeyPair("1A2B", "signer", {0x01}, NID_id_tc26_gost_3410_2012_256_paramSetA, kPin);
        StandaloneEngine engine;
        ASSERT_TRUE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));
        const std::string uri = kUriA + ";object=signer";
        // Read before any wrong PIN, so this is the full count that a successful login restores.
        const unsigned long full = tokens.userRetriesLeft("1A2B");

        struct Case {
            const char *what;
            std::string query;
            bool prompt;
            std::string answer;
            bool cancel;
            int reason;  // 0: loads
            const char *func;
            unsigned long attempts;  // PIN attempts spent
        };
        const std::string exact = writeTemp(dir.path(), "pin", kPin);
        const std::string newline = writeTemp(dir.path(), "pin_nl", kPin + "\n");
        const std::string empty = writeTemp(dir.path(), "pin_empty", "");
        // A bad or missing PIN source is found before login and costs nothing; a PIN that reaches
        // the token and is wrong costs one attempt. Successful loads stand between the wrong PINs,
        // so the counter never falls more than one below full.
        const Case cases[] = {
            {"pin-value and pin-source", "?pin-value=" + kPin + "&pin-source=file:" + exact, false, "", false,
             VL_ENG_R_AMBIGUOUS_P11_URI, "load_pin", 0},
            {"pin-value", "?pin-value=" + kPin, false, "", false, 0, nullptr, 0},
            {"empty pin-value", "?pin-value=", false, "", false, VL_ENG_R_WRONG_URI, "load_pin", 0},
            {"wrong pin-value", "?pin-value=Wrong-pin-1", false, "", false, VL_ENG_R_PKCS11_PIN_INCORRECT,
             "vl_eng_p11_sess_login", 1},
            {"PIN file", "?pin-source=file:" + exact, false, "", false, 0, nullptr, 0},
            // The file is the PIN byte for byte: its newline is part of it.
            {"PIN file with a newline", "?pin-source=file:" + newline, false, "", false, VL_ENG_R_PKCS11_PIN_INCORRECT,
             "vl_eng_p11_sess_login", 1},
            {"missing PIN file", "?pin-source=file:" + dir.file("none"), false, "", false, ERR_R_SYS_LIB,
             "read_pin_from_file", 0},
            {"empty PIN file", "?pin-source=file:" + empty, false, "", false, ERR_R_SYS_LIB, "read_pin_from_file", 0},
            {"prompt", "", true, kPin, false, 0, nullptr, 0},
            {"wrong answer at the prompt", "", true, "Wrong-pin-2", false, VL_ENG_R_PKCS11_PIN_INCORRECT,
             "vl_eng_p11_sess_login", 1},
            // No PIN: no login attempt is spent on nothing.
            {"cancelled prompt", "", true, "", true, ERR_R_INTERRUPTED_OR_CANCELLED, "get_pin", 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            PinPrompt prompt;
            prompt.answer = c.answer;
            prompt.cancel = c.cancel;
            const unsigned long before = tokens.userRetriesLeft("1A2B");
            // The key is released at the end of each round, so the next case has to log in again.
            Pkey key = engine.loadPrivate(uri + c.query, prompt.method(), &prompt);
            EXPECT_EQ(static_cast<bool>(key), c.reason == 0);
            if (c.reason != 0) {
                EXPECT_TRUE(hadError(engineLib(), c.reason, c.func));
            }
            // A wrong answer also counts one question: the engine does not repeat the prompt by
            // itself.
            EXPECT_EQ(prompt.asked, c.prompt ? 1 : 0);
            if (c.prompt) {
                EXPECT_EQ(prompt.prompt, "Enter PKCS#11 token PIN: ");
                // This flag lets openssl's own UI answer from -passin, which the separate-process
                // test relies on.
                EXPECT_NE(prompt.flags & UI_INPUT_FLAG_DEFAULT_PWD, 0);
            }
            // A successful login gives the counter back, so compare with the full one then.
            EXPECT_EQ(tokens.userRetriesLeft("1A2B"), c.reason == 0 ? full : before - c.attempts);
        }

        // While a key pair keeps the user logged in, no PIN is asked for.
        Pkey held = engine.loadPrivate(uri + "?pin-value=" + kPin);
        ASSERT_TRUE(held);
        PinPrompt prompt;
        // A prompt would now fail the load, so success shows that the existing login was used.
        prompt.cancel = true;
        EXPECT_TRUE(engine.loadPrivate(uri, prompt.method(), &prompt));
        EXPECT_EQ(prompt.asked, 0);
    });
}

TEST_F(Standalone, ThePinLeavesNoCopiesInOpenSslsHeap) {
    ASSERT_TRUE(checkerInstalled);
    inOwnProcess([] {
        vltest::TempDir dir;
        BusTokens tokens;
        tokens.addToken("1A2B", "vl token", kPin);
        tokens.addKeyPair("1A2B", "signer", {0x01}, NID_id_tc26_gost_3410_2012_256_paramSetA, kPin);
        const std::string file = writeTemp(dir.path(), "pin", kPin);
        StandaloneEngine engine;
        ASSERT_TRUE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));
        const std::string uri = kUriA + ";object=signer";
        {
            // Starts after the token setup, which handles the same PIN, so the watch covers the
            // three loads alone.
            vlengtest::SecretWatch watch({Bytes(kPin.begin(), kPin.end())});
            // The empty query stands for the prompt: with no PIN in the URI, the reader supplies
            // it.
            for (const std::string &query : {"?pin-value=" + kPin, "?pin-source=file:" + file, std::string()}) {
                PinPrompt prompt;
                prompt.answer = kPin;
                // Each load logs in anew: the key of the last one is gone first.
                Pkey key = engine.loadPrivate(uri + query, prompt.method(), &prompt);
                EXPECT_TRUE(key) << query;
            }
            // Checked while the watch is still in scope and after the last key and prompt are
            // gone, so copies freed during their clean-up count as well.
            EXPECT_TRUE(vlengtest::nothingLeaked());
        }
    });
}

TEST_F(Standalone, RandomNumbersFromAToken) {
    inOwnProcess([] {
        BusTokens tokens;
        makeTokens(tokens);
        StandaloneEngine engine;
        ASSERT_TRUE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));

        // A random token URI may describe a token only; an object attribute is refused, not
        // ignored.
        EXPECT_FALSE(engine.command("rand_token", (kUriA + ";object=signer").c_str()));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_UNSUPPORTED_ATTR_TYPE, "match_token"));
        EXPECT_FALSE(engine.command("rand_token", "pkcs11:token=nobody"));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_COULD_NOT_FIND_TOKEN, "find_rand_token"));
        // Both tokens match: the first one serves.
        EXPECT_TRUE(engine.command("rand_token", "pkcs11:manufacturer=VL%20simulated%20tokens"));
        // Unlike the library path, the random token can be set again, and the later choice
        // replaces the earlier one.
        EXPECT_TRUE(engine.command("rand_token", kUriA.c_str()));
        EXPECT_TRUE(engine.command("enable_rand", "yes"));
        // OpenSSL already chose its random method here; choose ours again.
        ASSERT_EQ(RAND_set_rand_engine(engine.get()), 1);

        unsigned char buf[32] = {};
        EXPECT_EQ(RAND_bytes(buf, sizeof buf), 1);
        // Limited to one serial number and one function, so the failing call below also shows that
        // the token named last is the one in use.
        tokenbus::Failure failure;
        failure.serial = "00001A2B";
        failure.function = "C_GenerateRandom";
        failure.code = CKR_DEVICE_ERROR;
        tokens.bus().addFailure(failure);
        EXPECT_NE(RAND_bytes(buf, sizeof buf), 1);
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_PKCS11_DEVICE_ERROR, "vl_eng_p11_sess_generate_random"));
        tokens.bus().clearFailures("");
        // One failure does not disable the token; the next call works once the fault is gone.
        EXPECT_EQ(RAND_bytes(buf, sizeof buf), 1);
        // Puts OpenSSL's own method back and drops the reference that RAND_set_rand_engine took,
        // before the engine's destructor runs.
        RAND_set_rand_method(nullptr);
    });
}

TEST_F(Standalone, NoTokenAtAllForRandomNumbers) {
    inOwnProcess([] {
        BusTokens tokens;
        StandaloneEngine engine;
        ASSERT_TRUE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));
        // A URI without attributes puts no condition on the token, so the refusal comes from the
        // empty bus and not from a mismatch.
        EXPECT_FALSE(engine.command("rand_token", "pkcs11:"));
        EXPECT_TRUE(hadError(engineLib(), VL_ENG_R_COULD_NOT_FIND_TOKEN, "find_rand_token"));
    });
}

TEST_F(Standalone, DestroyFinalisesAndUnloadsTheLibrary) {
    inOwnProcess([] {
        BusTokens tokens;
        makeTokens(tokens);
        {
            StandaloneEngine engine;
            ASSERT_TRUE(engine.command("pkcs11_path", vlengtest::ourModulePath().c_str()));
            ASSERT_TRUE(engine.command("rand_token", kUriA.c_str()));
            Pkey key = engine.loadPrivate(kUriA + ";object=signer?pin-value=" + kPin);
            ASSERT_TRUE(key);
        }
        // The module (the same instance this program links) is finalised.
        CK_ULONG n = 0;
        // A null list asks for the slot count alone. The module answers that it is not
        // initialised, which shows that it was finalised when the engine went.
        EXPECT_EQ(vlengtest::moduleFunctions()->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    });
}

TEST_F(Standalone, AnEngineStillBoundAtExitLetsTheLibraryGoInTime) {
    // The child ends with a random token and a key loaded; the exit handlers
    // must release them without touching a torn-down library.
    inOwnProcess([] {
        // Both objects are held through static pointers and not deleted, so their destructors do
        // not run and the engine is still bound when the exit handlers start. The pointers keep
        // the objects reachable for a leak check.
        static BusTokens *tokens = new BusTokens;
        makeTokens(*tokens);
        static StandaloneEngine *engine = new StandaloneEngine;
        ASSERT_TRUE(engine->command("pkcs11_path", vlengtest::ourModulePath().c_str()));
        ASSERT_TRUE(engine->command("rand_token", kUriA.c_str()));
        Pkey key = engine->loadPrivate(kUriA + ";object=signer?pin-value=" + kPin);
        ASSERT_TRUE(key);
    });
}

}  // namespace
