// Token key pairs behind EVP_PKEYs: what is read from the token, signing and
// derivation on the token, verification in software, and the faults a token
// can show.
#include <cstring>

#include <gtest/gtest.h>
#include <openssl/engine.h>

#include "engine/ec.h"
#include "engine/crypto/ec.h"
#include "engine/err.h"
#include "engine/p11/dealer.h"
#include "engine/p11/gost_key.h"
#include "engine/p11/sess.h"
#include "engine/rand.h"
#include "engine/tests/token_support.h"
#include "engine/vl_engine.h"

// Drives GOST key pairs that live on a PKCS#11 token through ordinary EVP calls and compares the
// outcome with software keys and digests. Most fixture tests follow one path: open a token
// session, generate a pair on it, wrap session and pair into an EVP_PKEY, then sign, derive or
// verify with it. The counting function list records calls in the shared tokenCalls() state, where
// a test can also plant faults, so counters are reset or noted right before the operation under
// test. Failures are judged twice, by the empty or zero result and by the entry left in the
// OpenSSL error queue.
VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::derive;
using vlengtest::hadError;
using vlengtest::Pkey;
using vlengtest::PkeyCtx;
using vlengtest::tokenCalls;

// One key type with the values a wrapped key must report. The bits field also fixes the signature
// size, two halves of bits / 8 bytes each: 256 gives 64 bytes, 512 gives 128.
struct Algorithm {
    int paramset;
    int digestParams;  // CKA_GOSTR3411_PARAMS, 0 for the token's default
    int keyType;
    int bits;
    const char *digest;
};
// Row order matters: several tests take kAlgorithms[1] as the 256-bit 2012 key, and the derivation
// test keeps an array of expected lengths in the same order.
const Algorithm kAlgorithms[] = {
    {NID_id_GostR3410_2001_CryptoPro_A_ParamSet, NID_id_GostR3411_94_CryptoProParamSet, NID_id_GostR3410_2001, 256,
     "md_gost94"},
    {NID_id_tc26_gost_3410_2012_256_paramSetA, 0, NID_id_GostR3410_2012_256, 256, "md_gost12_256"},
    {NID_id_tc26_gost_3410_2012_512_paramSetA, 0, NID_id_GostR3410_2012_512, 512, "md_gost12_512"},
};

class TokenKeyPair : public vlengtest::TokenTest {
protected:
    // A wrapped key pair on a fresh token; the caller's session reference is dropped.
    Pkey wrapNew(const std::string &serial, const Algorithm &a, CK_SESSION_HANDLE *handle = nullptr,
                 vlengtest::TokenKeyPair *pair = nullptr, bool withPrivate = true) {
        CK_SESSION_HANDLE h = openToken(serial);
        vlengtest::TokenKeyPair p = generateKeyPair(h, a.paramset, a.digestParams);
        vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), h, 1, nullptr);
        // A private handle of 0 makes a pair with only its public part; the wrap still succeeds,
        // and private operations fail later, when they are tried.
        Pkey key(vl_eng_p11_key_pair_wrap(session, withPrivate ? p.privateKey : 0, p.publicKey));
        // The wrapped key holds a session reference of its own, so the session outlives this
        // release and closes when the returned key is freed.
        vl_eng_p11_session_free(session);
        if (handle != nullptr) *handle = h;
        if (pair != nullptr) *pair = p;
        return key;
    }
};

// Asks for the signature size first, then signs into a buffer of that size. Any failure comes back
// as an empty vector, which is what the fault tests look for.
Bytes signDigest(EVP_PKEY *key, const Bytes &dgst) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    // With a null output buffer this only reports the length. It must not start a signature on the
    // token, or the signInit count of 1 expected after a whole signDigest call would be 2.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_sign(ctx.get(), nullptr, &len, dgst.data(), dgst.size()) <= 0)
        return {};
    Bytes sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, dgst.data(), dgst.size()) <= 0) return {};
    // The second call may store a shorter length than the first one announced.
    sig.resize(len);
    return sig;
}

// Gives -1 when the context cannot be set up, otherwise the result of EVP_PKEY_verify, so a
// signature that does not match (0) can be told from a broken setup.
int verifyDigest(EVP_PKEY *key, const Bytes &dgst, const Bytes &sig) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return -1;
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), dgst.data(), dgst.size());
}

TEST_F(TokenKeyPair, WrappedKeyCarriesTheTokensAlgorithmCurveAndPoint) {
    int n = 0;
    for (const Algorithm &a : kAlgorithms) {
        SCOPED_TRACE(a.keyType);
        CK_SESSION_HANDLE handle = 0;
        vlengtest::TokenKeyPair pair;
        // A new serial per round, D1 to D3, gives each algorithm a token of its own.
        Pkey key = wrapNew("D" + std::to_string(++n), a, &handle, &pair);
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), a.keyType);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), a.bits);
        const EC_KEY *ec = vl_eng_pkey_get0_ec(key.get());
        ASSERT_NE(ec, nullptr);
        EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)), a.paramset);
        // The private value is not in the EC_KEY; operations that need it have to go through the
        // token.
        EXPECT_EQ(EC_KEY_get0_private_key(ec), nullptr);
        // Room for the largest point here: two 64-byte coordinates of a 512-bit key.
        unsigned char point[128];
        size_t len = sizeof point;
        ASSERT_TRUE(vl_eng_public_key_to_buf(ec, point, &len));
        // The software point, written back to bytes, must equal the token's CKA_VALUE exactly,
        // which catches swapped coordinates or reversed byte order.
        EXPECT_EQ(Bytes(point, point + len), attribute(handle, pair.publicKey, CKA_VALUE));
    }
}

TEST_F(TokenKeyPair, SignsOnTheTokenAndVerifiesInSoftware) {
    int n = 0;
    for (const Algorithm &a : kAlgorithms) {
        SCOPED_TRACE(a.keyType);
        Pkey key = wrapNew("E" + std::to_string(++n), a);
        ASSERT_TRUE(key);
        Bytes dgst = vlengtest::digest(a.digest, Bytes{'a', 'b', 'c'});
        // Drops the calls made while generating and wrapping, so the counts below belong to the
        // signature alone.
        tokenCalls().reset();
        Bytes sig = signDigest(key.get(), dgst);
        ASSERT_EQ(sig.size(), a.bits == 512 ? 128u : 64u);
        EXPECT_EQ(tokenCalls().signInit, 1);
        // Only the public key is needed: no token call at all.
        Pkey publicCopy = vlengtest::fromPublicDer(vlengtest::publicDer(key.get()));
        ASSERT_TRUE(publicCopy);
        EXPECT_EQ(verifyDigest(publicCopy.get(), dgst, sig), 1);
        // Signing may have read attributes, so the count is noted here and compared after both
        // verifications, which must add none.
        int attributesBefore = tokenCalls().getAttributeValue;
        EXPECT_EQ(verifyDigest(key.get(), dgst, sig), 1);
        // Changing one bit keeps the length valid, so the answer has to be 0 for a mismatch and
        // not an error about the format.
        sig[5] ^= 1;
        EXPECT_EQ(verifyDigest(key.get(), dgst, sig), 0);
        EXPECT_EQ(tokenCalls().signInit, 1);
        EXPECT_EQ(tokenCalls().getAttributeValue, attributesBefore);
    }
}

// VKO on the token agrees with VKO in software, and nothing derived stays.
TEST_F(TokenKeyPair, DeriveOnTheTokenMatchesSoftwareAndLeavesNothingBehind) {
    const Bytes ukm = {1, 2, 3, 4, 5, 6, 7, 8};
    // Indexed by n in step with kAlgorithms. The 2012 keys use a packed parameter: the peer point
    // plus 20 bytes, made of three 4-byte numbers and the 8-byte UKM. That is 84 bytes for a
    // 64-byte point and 148 for a 128-byte one.
    const unsigned long expectedParamLen[] = {sizeof(CK_GOSTR3410_DERIVE_PARAMS), 64 + 20, 128 + 20};
    int n = 0;
    for (const Algorithm &a : kAlgorithms) {
        SCOPED_TRACE(a.keyType);
        CK_SESSION_HANDLE handle = 0;
        Pkey token = wrapNew("F" + std::to_string(n + 1), a, &handle);
        ASSERT_TRUE(token);
        Pkey soft = vlengtest::generateKey(a.keyType, "A");  // on the token key's curve
        ASSERT_TRUE(soft);
        tokenCalls().reset();
        // Token private key with the software public key; the next line takes the opposite halves,
        // and both directions must agree on the same 32 bytes.
        Bytes onToken = derive(token.get(), soft.get(), ukm);
        // Here the token key is merely the public peer, so the derivation count below stays at 1.
        Bytes inSoftware = derive(soft.get(), token.get(), ukm);
        ASSERT_EQ(onToken.size(), 32u);
        EXPECT_EQ(onToken, inSoftware);
        EXPECT_EQ(tokenCalls().deriveKey, 1);
        EXPECT_EQ(tokenCalls().lastDeriveParamLen, expectedParamLen[n]);
        // The agreed key first exists as an object on the token. It has to be destroyed once its
        // value is read, or every derivation would leave a secret key in the session.
        EXPECT_EQ(tokenCalls().destroyObject, 1);
        EXPECT_EQ(secretKeyCount(handle), 0u);
        ++n;
    }
}

TEST_F(TokenKeyPair, KeyPairWithoutPrivatePartRefusesPrivateOperationsWithoutTokenCalls) {
    // The last argument leaves out the private handle, so the pair carries only its public part.
    Pkey key = wrapNew("C2", kAlgorithms[1], nullptr, nullptr, false);
    ASSERT_TRUE(key);
    Pkey soft = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    // Counting starts after the setup; the zero counts at the end then prove that the refusals
    // came before any signing or derivation call.
    tokenCalls().reset();
    EXPECT_TRUE(signDigest(key.get(), Bytes(32, 1)).empty());
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_COULD_NOT_FIND_PRIVATE_KEY, "vl_eng_p11_dealer_sign"));
    EXPECT_TRUE(derive(key.get(), soft.get(), Bytes(8, 1)).empty());
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_COULD_NOT_FIND_PRIVATE_KEY, "vl_eng_hard_ec_key_derive"));
    // A transport to the key can be made (public key only) but not opened.
    PkeyCtx enc(EVP_PKEY_CTX_new(key.get(), nullptr));
    const Bytes cek(32, 0x11);
    Bytes transport(512);
    size_t len = transport.size();
    ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), transport.data(), &len, cek.data(), cek.size()), 1);
    PkeyCtx dec(EVP_PKEY_CTX_new(key.get(), nullptr));
    Bytes opened(32);
    size_t openedLen = opened.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
    // Opening a transport needs a derivation with the recipient's private key, so it fails in the
    // same function as the direct derive above.
    EXPECT_LE(EVP_PKEY_decrypt(dec.get(), opened.data(), &openedLen, transport.data(), len), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_COULD_NOT_FIND_PRIVATE_KEY, "vl_eng_hard_ec_key_derive"));
    EXPECT_EQ(tokenCalls().signInit, 0);
    EXPECT_EQ(tokenCalls().deriveKey, 0);
}

TEST_F(TokenKeyPair, TokenFaultsAreWrongDataFromToken) {
    Pkey key = wrapNew("C3", kAlgorithms[1]);
    ASSERT_TRUE(key);
    // The right length for this key is 64 bytes: 63 is one short, and 128 would fit a 512-bit key.
    // Both must be refused and not cut or padded.
    for (unsigned long forced : {63ul, 128ul}) {
        tokenCalls().signLengthOverride = forced;
        EXPECT_TRUE(signDigest(key.get(), Bytes(32, 7)).empty()) << forced;
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_DATA_FROM_TOKEN, "vl_eng_p11_dealer_sign"));
    }
    // Zero switches the override off; the faults that follow concern derivation only.
    tokenCalls().signLengthOverride = 0;
    Pkey soft = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    // The token reports success but hands back no object handle.
    tokenCalls().deriveGivesNoObject = true;
    tokenCalls().destroyObject = 0;
    EXPECT_TRUE(derive(key.get(), soft.get(), Bytes(8, 3)).empty());
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_DATA_FROM_TOKEN, "vl_eng_p11_dealer_derive"));
    EXPECT_EQ(tokenCalls().destroyObject, 0);  // nothing to destroy, and never handle 0
}

TEST_F(TokenKeyPair, KeyAttributesTheEngineDoesNotKnowAreRefused) {
    CK_SESSION_HANDLE handle = openToken("C4");
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(p11, handle, 1, nullptr);
    // A 256-bit key claiming the 512-bit digest.
    vlengtest::TokenKeyPair odd =
        generateKeyPair(handle, NID_id_tc26_gost_3410_2012_256_paramSetA, NID_id_GostR3411_2012_512);
    // Empties the error queue so that the entries examined below come from this wrap alone.
    ERR_clear_error();
    EXPECT_EQ(vl_eng_p11_key_pair_wrap(session, odd.privateKey, odd.publicKey), nullptr);
    // The newest entry is the outer one, about the key type. The unknown OID that caused it was
    // pushed earlier and lies beneath it in the queue.
    unsigned long second = ERR_peek_last_error();
    EXPECT_EQ(ERR_GET_REASON(second), VL_ENG_R_UNKNOWN_KEY_TYPE);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_UNKNOWN_OID, "init_algorithm_nid"));
    // A 512-bit key type decides by itself whatever digest it names.
    vlengtest::TokenKeyPair big =
        generateKeyPair(handle, NID_id_tc26_gost_3410_2012_512_paramSetB, NID_id_GostR3411_94_CryptoProParamSet);
    Pkey key(vl_eng_p11_key_pair_wrap(session, big.privateKey, big.publicKey));
    ASSERT_TRUE(key);
    // The key type follows from the 512-bit key although the digest parameter names the older 94
    // hash; only 256-bit keys need the digest to tell 2001 from 2012.
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), NID_id_GostR3410_2012_512);
    vl_eng_p11_session_free(session);
}

TEST(TokenParamsets, OnlyTheExactDerOfAKnownSetMatches) {
    Bytes der = vlengtest::oidDer(NID_id_tc26_gost_3410_2012_512_paramSetC);
    EXPECT_EQ(vl_eng_p11_paramset_nid(der.data(), der.size()), NID_id_tc26_gost_3410_2012_512_paramSetC);
    // One extra byte, then one byte too few: a lookup that compared only a common prefix would
    // accept one of them. A result of 0 means no match.
    Bytes longer = der;
    longer.push_back(0);
    EXPECT_EQ(vl_eng_p11_paramset_nid(longer.data(), longer.size()), 0);
    EXPECT_EQ(vl_eng_p11_paramset_nid(der.data(), der.size() - 1), 0);
    // A well-formed OID that OpenSSL knows, but for a cipher parameter set, so it must not pass as
    // a curve.
    Bytes cipherSet = vlengtest::oidDer(NID_id_Gost28147_89_CryptoPro_A_ParamSet);
    EXPECT_EQ(vl_eng_p11_paramset_nid(cipherSet.data(), cipherSet.size()), 0);
}

TEST(TokenDeriveParams, TheMechanismParameterIsPackedLittleEndian) {
    vl_eng_derive_data data{};
    data.peer_pub_len = 128;
    // Every byte of the point differs from its neighbours and from the 0xA0 to 0xA7 of the UKM, so
    // a shifted or overlapping copy shows up.
    for (size_t i = 0; i < 128; ++i) data.peer_pub[i] = static_cast<unsigned char>(i);
    for (size_t i = 0; i < 8; ++i) data.ukm[i] = static_cast<unsigned char>(0xA0 + i);
    // Four bytes more than needed, so the returned 148 has to be the packed size and not the size
    // of the buffer.
    unsigned char out[148 + 4];
    ASSERT_EQ(vl_eng_p11_pack_2012_derive_params(data, out, sizeof out), 148u);
    // Two 32-bit numbers, low byte first: 1, then the point length 128. The point fills bytes 8 to
    // 135, the UKM length stands at 136 and the UKM itself at 140 to 147.
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 0, 0, 0, 128, 0, 0, 0}));
    EXPECT_EQ(0, std::memcmp(out + 8, data.peer_pub, 128));
    EXPECT_EQ(Bytes(out + 136, out + 140), (Bytes{8, 0, 0, 0}));
    EXPECT_EQ(0, std::memcmp(out + 140, data.ukm, 8));
    // One byte less than the 148 needed gives 0, the refusal value.
    EXPECT_EQ(vl_eng_p11_pack_2012_derive_params(data, out, 147), 0u);
}

TEST_F(TokenKeyPair, WrappingNeedsTheEngineAsDefaultAndThenKeepsNoReference) {
    CK_SESSION_HANDLE handle = openToken("C5");
    vlengtest::TokenKeyPair pair = generateKeyPair(handle, NID_id_tc26_gost_3410_2012_256_paramSetA);
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, 1, nullptr);
    ENGINE *e = vl_eng_get0_engine();
    // Without the engine's ASN.1 methods registered, a new EVP_PKEY could not be tied to this
    // engine, so the wrap must give up.
    ENGINE_unregister_pkey_asn1_meths(e);
    Pkey key(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey));
    // Restored before the result is examined, since the registration is shared by the whole
    // process and later tests rely on it.
    ASSERT_TRUE(ENGINE_set_default_pkey_asn1_meths(e));
    EXPECT_FALSE(key);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_ENGINE_NOT_DEFAULT, "vl_eng_new_p11_evp_pkey"));
    vl_eng_p11_session_free(session);
    // The test held the only reference left. Had the failed wrap kept one, this count would still
    // be 0.
    EXPECT_EQ(tokenCalls().closeSession, 1);
}

TEST_F(TokenKeyPair, RandomSourceNeedsASessionAndThenDrawsFromTheToken) {
    unsigned char buf[16];
    // A known pattern, to show that the refused call below leaves the buffer as it was.
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(vl_eng_rand_method()->bytes(buf, sizeof buf), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_SESSION_NOT_SET, "rand_bytes"));
    EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0x5A));

    CK_SESSION_HANDLE handle = openToken("C6");
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, 1, nullptr);
    ASSERT_EQ(vl_eng_rand_set_session(session), 1);  // the source now owns the reference
    EXPECT_EQ(vl_eng_rand_method()->bytes(buf, sizeof buf), 1);
    EXPECT_EQ(tokenCalls().generateRandom, 1);
    // Sixteen random bytes equal to the pattern by chance only once in 2^128 draws.
    EXPECT_NE(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0x5A));
    EXPECT_EQ(tokenCalls().closeSession, 0);
    // A new session replaces the old one, which the source lets go.
    vl_eng_p11_session *next =
        vl_eng_p11_session_wrap(vlengtest::countingFunctions(), openToken("C9"), 1, nullptr);
    ASSERT_EQ(vl_eng_rand_set_session(next), 1);
    // Replacing the session releases the first one, whose only reference the source held, so it
    // closes at once.
    EXPECT_EQ(tokenCalls().closeSession, 1);
    EXPECT_FALSE(sessionOpen(handle));
    EXPECT_EQ(vl_eng_rand_method()->bytes(buf, sizeof buf), 1);
    EXPECT_EQ(tokenCalls().generateRandom, 2);
    // Back to empty: the source lets the session go.
    vl_eng_rand_destroy();
    // Creates the source again without a session, the state the start of this test expects. The
    // count of 2 below covers both sessions, one close each.
    ASSERT_EQ(vl_eng_rand_create(), 1);
    EXPECT_EQ(tokenCalls().closeSession, 2);
}

}  // namespace

// A caller's lock that fails stops every token operation before any call; one
// whose unlock fails fails the operation although the token did the work, and
// the agreed key of a derivation still leaves the token.
TEST_F(TokenKeyPair, CallerLockFailuresFailEveryTokenOperation) {
    CK_SESSION_HANDLE handle = openToken("C7");
    vlengtest::TokenKeyPair pair = generateKeyPair(handle, NID_id_tc26_gost_3410_2012_256_paramSetA);
    vlengtest::SwitchableLock lock;
    vl_eng_mutex_callbacks callbacks = lock.callbacks();
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, 1, &callbacks);
    ASSERT_NE(session, nullptr);
    Pkey key(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey));
    ASSERT_TRUE(key);
    // The random source takes over the reference it is given, so a second one is added here; the
    // test's own is released at the end.
    session->add_ref();
    ASSERT_EQ(vl_eng_rand_set_session(session), 1);
    Pkey peer = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    struct Case {
        const char *name;
        bool failLock;
        int reason;
        const char *func;
        // Calls expected per operation: 0 when the lock fails first, 1 when the token did its work
        // and only the unlock failed.
        int tokenCalls;
    };
    for (const Case &c : {Case{"lock fails", true, VL_ENG_R_MUTEX_LOCK_FAILED, "vl_eng_p11_sess_lock", 0},
                          Case{"unlock fails", false, VL_ENG_R_MUTEX_UNLOCK_FAILED, "vl_eng_p11_sess_unlock", 1}}) {
        SCOPED_TRACE(c.name);
        tokenCalls().reset();
        // Exactly one half of the lock fails in each round.
        lock.failLock = c.failLock;
        lock.failUnlock = !c.failLock;
        EXPECT_TRUE(signDigest(key.get(), Bytes(32, 9)).empty());
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), c.reason, c.func)) << "sign";
        // Clears the held mark by hand after each operation, because a failed unlock may leave it
        // set and the next operation has to get past the lock.
        lock.held = false;
        EXPECT_TRUE(derive(key.get(), peer.get(), Bytes(8, 4)).empty());
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), c.reason, c.func)) << "derive";
        lock.held = false;
        unsigned char buf[16];
        EXPECT_EQ(vl_eng_rand_method()->bytes(buf, sizeof buf), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), c.reason, c.func)) << "random";
        lock.held = false;
        EXPECT_EQ(tokenCalls().signInit, c.tokenCalls);
        EXPECT_EQ(tokenCalls().deriveKey, c.tokenCalls);
        EXPECT_EQ(tokenCalls().generateRandom, c.tokenCalls);
        // Matters most in the unlock round, where the derivation did create an object: the failure
        // must not skip its removal.
        EXPECT_EQ(secretKeyCount(handle), 0u);
    }
    // Both halves work again before the references are dropped.
    lock.failLock = lock.failUnlock = false;
    vl_eng_rand_destroy();
    ASSERT_EQ(vl_eng_rand_create(), 1);
    // After the source's reference, the key's goes and then the test's own; the last one closes
    // the session, hence a single close.
    key.reset();
    vl_eng_p11_session_free(session);
    EXPECT_EQ(tokenCalls().closeSession, 1);
}

// Values of the wrong size from the token: a public point the software
// library refuses, and an agreed key of another length than asked, which is
// still destroyed on the token.
TEST_F(TokenKeyPair, TokenValuesOfTheWrongSizeAreRefused) {
    CK_SESSION_HANDLE handle = openToken("C8");
    vlengtest::TokenKeyPair pair = generateKeyPair(handle, NID_id_tc26_gost_3410_2012_256_paramSetA);
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(vlengtest::countingFunctions(), handle, 1, nullptr);
    struct Case {
        Bytes value;
        int reason;
    };
    // The first value is one byte short of a 64-byte point and fails on length. The second has the
    // right length but is not accepted as a key, so it fails with another reason.
    const Case cases[] = {{Bytes(63, 1), VL_ENG_R_CRYPT_INVALID_LENGTH}, {Bytes(64, 2), VL_ENG_R_CRYPT_INVALID_KEY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.size());
        tokenCalls().valueOverride = c.value;
        tokenCalls().overrideValue = true;
        EXPECT_EQ(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey), nullptr);
        // Switched off straight after the wrap; left on, it would also spoil the good wrap after
        // the loop.
        tokenCalls().overrideValue = false;
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), c.reason, "vl_eng_ec_key_set_pub_key"));
    }
    Pkey key(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey));
    ASSERT_TRUE(key);
    Pkey peer = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    // The derivation asks for 32 bytes, and the token now answers with 31. It is set only after
    // the key is wrapped, so that the public point is read correctly.
    tokenCalls().valueOverride = Bytes(31, 5);
    tokenCalls().overrideValue = true;
    tokenCalls().destroyObject = 0;
    EXPECT_TRUE(derive(key.get(), peer.get(), Bytes(8, 6)).empty());
    tokenCalls().overrideValue = false;
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_KEK_LEN, "vl_eng_hard_ec_key_derive"));
    EXPECT_EQ(tokenCalls().destroyObject, 1);
    EXPECT_EQ(secretKeyCount(handle), 0u);
    key.reset();
    vl_eng_p11_session_free(session);
    EXPECT_EQ(tokenCalls().closeSession, 1);
}

TEST_F(TokenKeyPair, DealerDigestOnTheTokenMatchesSoftware) {
    CK_SESSION_HANDLE handle = openToken("CA");
    // Uses the plain function list, as this test counts no calls.
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(p11, handle, 1, nullptr);
    std::unique_ptr<vl_eng_p11_dealer> dealer = vl_eng_p11_dealer::create(session);
    ASSERT_TRUE(dealer);
    const Bytes data(1000, 'q');
    struct Case {
        int nid;
        const char *name;
    };
    for (const Case &c : {Case{NID_id_GostR3411_94, "md_gost94"}, Case{NID_id_GostR3411_2012_256, "md_gost12_256"},
                          Case{NID_id_GostR3411_2012_512, "md_gost12_512"}}) {
        SCOPED_TRACE(c.name);
        unsigned char out[64];
        // Carries the buffer's capacity in and the digest's size out: 32 bytes for the first two
        // digests, 64 for the last.
        size_t len = sizeof out;
        ASSERT_EQ(dealer->digest(c.nid, data.data(), data.size(), out, &len), 1);
        EXPECT_EQ(Bytes(out, out + len), vlengtest::digest(c.name, data));
    }
    // The dealer goes before the test's session reference, so it does not outlive the session it
    // was made from.
    dealer.reset();
    vl_eng_p11_session_free(session);
}
