// GOST work on the token: key pairs, signatures, digests, VKO and the
// token's own check of signed firmware.
#include "module_fixture.h"
#include "platform/tokenbus/bus_database.h"
#include "testing/hex.h"

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

namespace vlp11test {
namespace {

// These encodings go in as CKA_GOSTR3410_PARAMS, and the key pair test expects the same bytes back
// from the private key, so a changed value must still be one the module accepts.
const Bytes kXchB = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01};
const Bytes kTc26A256 = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
const Bytes kTc26B256 = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02};
const Bytes kTc26A512 = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
const Bytes kTc26C512 = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03};

struct KeyPair {
    CK_OBJECT_HANDLE pub = 0, priv = 0;
};

// Each test starts with its own token and a session already logged in as the user. The helpers all
// work on that one session, so a test must finish or fail a running sign, verify or digest
// operation before it calls a helper that starts another of the same kind.
class CryptoTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // The storage test looks this token up in the bus database as '0000005A', so a new serial
        // here needs the same change in that query.
        token = makeToken("5A");
        s = open(token.slot);
        ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    }

    // Returns the module's answer unchecked, so that tests can expect refusals as well as success.
    // The parameter set goes into the public template alone, yet it can be read back from the
    // private key too.
    CK_RV generate(const Bytes &paramset, KeyPair &kp, bool onToken = true) {
        CK_MECHANISM m{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
        // CK_ATTRIBUTE carries a pointer to its value, so the flag sits in a named local that
        // lives until the call below has returned.
        const CK_BBOOL tok = onToken;
        std::vector<CK_ATTRIBUTE> pub = {attr(CKA_TOKEN, tok), attr(CKA_GOSTR3410_PARAMS, paramset.data(), paramset.size())};
        std::vector<CK_ATTRIBUTE> priv = {attr(CKA_TOKEN, tok), attr(CKA_PRIVATE, kTrue)};
        return p11->C_GenerateKeyPair(s, &m, pub.data(), pub.size(), priv.data(), priv.size(), &kp.pub, &kp.priv);
    }

    // The digest length picks the mechanism: 64 bytes take the 512-bit one, and other lengths the
    // 256-bit one. A signature is twice as long as the digest, so 32 bytes give 64 and 64 give
    // 128. A failed C_Sign yields an empty result, with its code in rv if the caller passed one.
    Bytes signDigest(CK_OBJECT_HANDLE key, const Bytes &digest, CK_RV *rv = nullptr) {
        CK_MECHANISM m{digest.size() == 64 ? CKM_GOSTR3410_512 : CKM_GOSTR3410, nullptr, 0};
        EXPECT_EQ(CKR_OK, p11->C_SignInit(s, &m, key));
        Bytes sig(digest.size() * 2);
        CK_ULONG len = sig.size();
        CK_RV r = p11->C_Sign(s, const_cast<CK_BYTE_PTR>(digest.data()), digest.size(), sig.data(), &len);
        if (rv) *rv = r;
        sig.resize(r == CKR_OK ? len : 0);
        return sig;
    }

    // The signature is taken by value because C_Verify wants a non-const pointer; the caller's
    // bytes stay as they were. C_VerifyInit is expected to succeed, and the verdict of C_Verify is
    // handed back for the test to judge.
    CK_RV verifyDigest(CK_OBJECT_HANDLE key, const Bytes &digest, Bytes sig) {
        CK_MECHANISM m{digest.size() == 64 ? CKM_GOSTR3410_512 : CKM_GOSTR3410, nullptr, 0};
        EXPECT_EQ(CKR_OK, p11->C_VerifyInit(s, &m, key));
        return p11->C_Verify(s, const_cast<CK_BYTE_PTR>(digest.data()), digest.size(), sig.data(), sig.size());
    }

    // Asks for the size first with a null buffer, which leaves the operation active, then calls
    // C_Digest again with the same data to get the value and end the operation.
    Bytes digestOf(CK_MECHANISM_TYPE mech, const Bytes &data) {
        CK_MECHANISM m{mech, nullptr, 0};
        EXPECT_EQ(CKR_OK, p11->C_DigestInit(s, &m));
        CK_ULONG len = 0;
        EXPECT_EQ(CKR_OK, p11->C_Digest(s, const_cast<CK_BYTE_PTR>(data.data()), data.size(), nullptr, &len));
        Bytes out(len);
        EXPECT_EQ(CKR_OK, p11->C_Digest(s, const_cast<CK_BYTE_PTR>(data.data()), data.size(), out.data(), &len));
        return out;
    }

    // Asks for a GOST 28147 secret key as a session object, so derived keys take no room on the
    // token. The result code is returned unchecked because the VKO test also feeds in bad
    // parameters.
    CK_RV derive(CK_OBJECT_HANDLE priv, CK_MECHANISM &m, CK_OBJECT_HANDLE &out) {
        const CK_ULONG cls = CKO_SECRET_KEY, kt = CKK_GOST28147;
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, kt), attr(CKA_TOKEN, kFalse)};
        return p11->C_DeriveKey(s, &m, priv, t.data(), t.size(), &out);
    }

    tokenbus::TokenState token;
    CK_SESSION_HANDLE s = 0;
};

TEST_F(CryptoTest, KeyPairsOnEveryKindOfParameterSetSignAndVerify) {
    struct Case {
        const char *name;
        const Bytes &paramset;
        // Size in bytes of the digest to be signed; the public key value and the signature are
        // both twice this, for example 64 bytes for 32.
        std::size_t keySize;
        CK_KEY_TYPE keyType;
    } cases[] = {
        {"CryptoPro A", kCryptoProA, 32, CKK_GOSTR3410}, {"XchB", kXchB, 32, CKK_GOSTR3410},
        {"TC26 256 A", kTc26A256, 32, CKK_GOSTR3410},    {"TC26 256 B", kTc26B256, 32, CKK_GOSTR3410},
        {"TC26 512 A", kTc26A512, 64, CKK_GOSTR3410_512}, {"TC26 512 C", kTc26C512, 64, CKK_GOSTR3410_512},
    };
    for (const auto &c : cases) {
        KeyPair kp;
        ASSERT_EQ(CKR_OK, generate(c.paramset, kp)) << c.name;
        EXPECT_EQ(c.keySize * 2, attribute(s, kp.pub, CKA_VALUE).size()) << c.name;
        EXPECT_EQ(c.keyType, ulongAttribute(s, kp.priv, CKA_KEY_TYPE)) << c.name;
        EXPECT_EQ(c.paramset, attribute(s, kp.priv, CKA_GOSTR3410_PARAMS)) << c.name;
        CK_RV rv;
        // The value itself is of no interest here: rv must show that the private key refuses to
        // give it out.
        attribute(s, kp.priv, CKA_VALUE, &rv);
        EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv) << c.name;

        Bytes digest(c.keySize);
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 7 + 1);
        Bytes sig = signDigest(kp.priv, digest);
        ASSERT_EQ(c.keySize * 2, sig.size()) << c.name;
        EXPECT_EQ(CKR_OK, verifyDigest(kp.pub, digest, sig)) << c.name;
        // One flipped bit keeps the length right, so the refusal has to come from the signature
        // check itself and not from a length rule.
        sig[5] ^= 1;
        EXPECT_EQ(CKR_SIGNATURE_INVALID, verifyDigest(kp.pub, digest, sig)) << c.name;
    }
}

TEST_F(CryptoTest, KeyGenerationRefusesWhatItCannotMake) {
    KeyPair kp;
    const Bytes unknown = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x09};
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, generate(unknown, kp));
    // A known parameter set with one byte added must be refused, which shows that the whole value
    // is compared and not just its beginning.
    Bytes longer = kCryptoProA;
    longer.push_back(0);
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, generate(longer, kp));

    CK_MECHANISM m{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    // Serves as both templates. Neither names a parameter set, so the module has nothing to
    // generate from and must call the template incomplete.
    CK_ATTRIBUTE none[] = {attr(CKA_TOKEN, kTrue)};
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, p11->C_GenerateKeyPair(s, &m, none, 1, none, 1, &kp.pub, &kp.priv));
    // The parameter set in the same template is a 256-bit one, so this key type contradicts it.
    const CK_ULONG wrongType = CKK_GOSTR3410_512;
    CK_ATTRIBUTE mismatch[] = {attr(CKA_GOSTR3410_PARAMS, kCryptoProA.data(), kCryptoProA.size()),
                               attr(CKA_KEY_TYPE, wrongType)};
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, p11->C_GenerateKeyPair(s, &m, mismatch, 2, none, 1, &kp.pub, &kp.priv));
    CK_MECHANISM rsa{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // A count of 1 leaves the contradictory key type out of the template, so the mechanism is the
    // one thing left to refuse.
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11->C_GenerateKeyPair(s, &rsa, mismatch, 1, none, 1, &kp.pub, &kp.priv));

    // Comes last because the refusals above are meant to be tested with the user logged in;
    // otherwise the missing login could hide them.
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, generate(kCryptoProA, kp));  // private keys need the user
}

TEST_F(CryptoTest, AKeyPairTheTokenCannotHoldWholeLeavesNeitherHalf) {
    // Counts rows straight in the bus database over a fresh connection, so half a key pair would
    // show up even if the module gave out no handle for it.
    auto storedObjects = [&] {
        tokenbus::Connection c(bus->database());
        tokenbus::Statement st(c, "SELECT COUNT(*) FROM objects WHERE serial = '0000005A'");
        EXPECT_TRUE(st.step());
        return st.integer(0);
    };
    const auto before = storedObjects();
    {
        // The token's memory takes one more object and is then full.
        tokenbus::Transaction tx(bus->database());
        // The count is taken before the row goes in. With before = 0, the first insert sees 0 > 0
        // and passes, while the second sees 1 > 0 and aborts. Generation therefore fails after one
        // half of the pair has been stored, which is the case this test needs.
        tx.exec("CREATE TRIGGER memory_full BEFORE INSERT ON objects WHEN (SELECT COUNT(*) FROM objects"
                " WHERE serial = NEW.serial) > " + std::to_string(before) + " BEGIN SELECT RAISE(ABORT, 'full'); END");
        tx.commit();
    }
    KeyPair kp;
    EXPECT_NE(CKR_OK, generate(kCryptoProA, kp));
    // The half that did fit must be gone again, or the token would keep a key without its partner.
    EXPECT_EQ(before, storedObjects());

    {
        tokenbus::Transaction tx(bus->database());
        tx.exec("DROP TRIGGER memory_full");
        tx.commit();
    }
    // With the trigger dropped the same request succeeds and adds two rows, so the earlier failure
    // came from the full memory and left nothing behind that blocks a retry.
    ASSERT_EQ(CKR_OK, generate(kCryptoProA, kp));
    EXPECT_EQ(before + 2, storedObjects());
}

TEST_F(CryptoTest, SigningFollowsTheLengthRulesAndKeepsKeysApart) {
    KeyPair k256, k512;
    ASSERT_EQ(CKR_OK, generate(kTc26A256, k256));
    ASSERT_EQ(CKR_OK, generate(kTc26A512, k512));
    CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
    // The two refused calls start no operation; otherwise the C_SignInit after them would answer
    // CKR_OPERATION_ACTIVE.
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, p11->C_SignInit(s, &m, k512.priv));
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, p11->C_SignInit(s, &m, k256.pub));

    Bytes digest(32, 0x11);
    ASSERT_EQ(CKR_OK, p11->C_SignInit(s, &m, k256.priv));
    // The refused second init leaves the first operation untouched, and the calls below go on to
    // use it.
    EXPECT_EQ(CKR_OPERATION_ACTIVE, p11->C_SignInit(s, &m, k256.priv));
    CK_ULONG len = 0;
    ASSERT_EQ(CKR_OK, p11->C_Sign(s, digest.data(), 32, nullptr, &len));  // size query keeps the operation
    EXPECT_EQ(64u, len);
    // One byte short of the 64 needed. The call reports the needed size in len and keeps the
    // operation alive, so the retry with a full buffer works without a new C_SignInit.
    Bytes sig(63);
    len = sig.size();
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11->C_Sign(s, digest.data(), 32, sig.data(), &len));
    EXPECT_EQ(64u, len);
    sig.resize(64);
    ASSERT_EQ(CKR_OK, p11->C_Sign(s, digest.data(), 32, sig.data(), &len));
    // The successful signature ended the operation, so a second one needs its own C_SignInit.
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_Sign(s, digest.data(), 32, sig.data(), &len));

    ASSERT_EQ(CKR_OK, p11->C_SignInit(s, &m, k256.priv));
    // A wrong data length, unlike a short buffer, ends the operation: the next call has a correct
    // 32-byte digest and still finds nothing initialized.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, p11->C_Sign(s, digest.data(), 31, sig.data(), &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_Sign(s, digest.data(), 32, sig.data(), &len));

    // Without the user the private key is not there at all.
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, p11->C_SignInit(s, &m, k256.priv));
}

// The GOST signature mechanisms are single-part: a multi-part step fails
// and, as any failed step does, ends the operation.
TEST_F(CryptoTest, AMultiPartStepOfASignatureFailsAndEndsTheOperation) {
    KeyPair kp;
    ASSERT_EQ(CKR_OK, generate(kTc26A256, kp));
    CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
    Bytes digest(32, 0x22), sig(64);
    struct Case {
        const char *name;
        bool signing;
        std::function<CK_RV()> step;
    } cases[] = {
        {"C_SignUpdate", true, [&] { return p11->C_SignUpdate(s, digest.data(), 32); }},
        {"C_SignFinal", true, [&] {
             CK_ULONG len = sig.size();
             return p11->C_SignFinal(s, sig.data(), &len);
         }},
        {"C_VerifyUpdate", false, [&] { return p11->C_VerifyUpdate(s, digest.data(), 32); }},
        {"C_VerifyFinal", false, [&] { return p11->C_VerifyFinal(s, sig.data(), 64); }},
    };
    // Each round runs its own init on the shared session, so it also depends on the round before
    // having ended its operation. The closing single-part call has well-formed arguments, which
    // leaves the missing operation as the reason for its failure.
    for (const auto &c : cases) {
        ASSERT_EQ(CKR_OK, c.signing ? p11->C_SignInit(s, &m, kp.priv) : p11->C_VerifyInit(s, &m, kp.pub)) << c.name;
        EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, c.step()) << c.name;
        CK_ULONG len = sig.size();
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, c.signing ? p11->C_Sign(s, digest.data(), 32, sig.data(), &len)
                                                           : p11->C_Verify(s, digest.data(), 32, sig.data(), 64))
            << c.name;
    }
}

// Every key has CKA_ID, empty unless one is given; it can be set later.
TEST_F(CryptoTest, EveryKeyHasAnIdEmptyUntilOneIsSet) {
    KeyPair onToken, inSession;
    ASSERT_EQ(CKR_OK, generate(kTc26A256, onToken));
    ASSERT_EQ(CKR_OK, generate(kTc26A256, inSession, false));
    for (CK_OBJECT_HANDLE key : {onToken.pub, onToken.priv, inSession.pub, inSession.priv}) {
        // Starts as an error so that the check below proves the read succeeded; an empty result
        // alone could also come from a failed read.
        CK_RV rv = CKR_GENERAL_ERROR;
        EXPECT_EQ(Bytes{}, attribute(s, key, CKA_ID, &rv)) << key;
        EXPECT_EQ(CKR_OK, rv) << key;
    }
    const std::string id = "key 1";
    CK_ATTRIBUTE named[] = {attr(CKA_ID, id)};
    ASSERT_EQ(CKR_OK, p11->C_SetAttributeValue(s, onToken.priv, named, 1));
    ASSERT_EQ(CKR_OK, p11->C_SetAttributeValue(s, inSession.pub, named, 1));
    EXPECT_EQ(Bytes(id.begin(), id.end()), attribute(s, onToken.priv, CKA_ID));
    // An empty CKA_ID in the search matches keys whose ID is empty and does not act as a wildcard:
    // the two keys just named must be missing. The vectors are compared in order, so the token's
    // key has to come before the session's.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{onToken.pub, inSession.priv}), find(s, {attr(CKA_ID, nullptr, 0)}));
}

TEST_F(CryptoTest, DigestsMatchPublishedValuesInOnePieceOrMany) {
    const Bytes m1 = vltest::fromHex(
        "303132333435363738393031323334353637383930313233343536373839303132333435363738393031323334353637383930313233343536373839303132");
    EXPECT_EQ(vltest::fromHex("9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"),
              digestOf(CKM_GOSTR3411_12_256, m1));
    EXPECT_EQ(vltest::fromHex("1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f02"
                              "4c311e2a481332b08ef7f41797891c1646f48"),
              digestOf(CKM_GOSTR3411_12_512, m1));

    CK_MECHANISM m{CKM_GOSTR3411_12_256, nullptr, 0};
    ASSERT_EQ(CKR_OK, p11->C_DigestInit(s, &m));
    EXPECT_EQ(CKR_OPERATION_ACTIVE, p11->C_DigestInit(s, &m));
    // The 63 bytes go in as six pieces of 10 and a last one of 3; std::min keeps that last piece
    // inside the message.
    for (std::size_t at = 0; at < m1.size(); at += 10)
        ASSERT_EQ(CKR_OK, p11->C_DigestUpdate(s, const_cast<CK_BYTE_PTR>(m1.data()) + at, std::min<std::size_t>(10, m1.size() - at)));
    Bytes out(32);
    CK_ULONG len = out.size();
    ASSERT_EQ(CKR_OK, p11->C_DigestFinal(s, out.data(), &len));
    EXPECT_EQ(digestOf(CKM_GOSTR3411_12_256, m1), out);

    // C_Digest finishes no digest begun in parts: it says an operation is
    // active, and like any answer but a size it ends the operation.
    ASSERT_EQ(CKR_OK, p11->C_DigestInit(s, &m));
    ASSERT_EQ(CKR_OK, p11->C_DigestUpdate(s, const_cast<CK_BYTE_PTR>(m1.data()), 10));
    len = out.size();
    EXPECT_EQ(CKR_OPERATION_ACTIVE, p11->C_Digest(s, const_cast<CK_BYTE_PTR>(m1.data()), m1.size(), out.data(), &len));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_DigestFinal(s, out.data(), &len));
    EXPECT_EQ(vltest::fromHex("9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"),
              digestOf(CKM_GOSTR3411_12_256, m1));

    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(CKR_MECHANISM_INVALID, p11->C_DigestInit(s, &sha));
}

TEST_F(CryptoTest, VkoAgreesOnOneReadableKeyFromBothSides) {
    KeyPair a, b;
    ASSERT_EQ(CKR_OK, generate(kTc26A256, a));
    ASSERT_EQ(CKR_OK, generate(kTc26A256, b));
    const Bytes pubA = attribute(s, a.pub, CKA_VALUE), pubB = attribute(s, b.pub, CKA_VALUE);
    const Bytes ukm = {1, 2, 3, 4, 5, 6, 7, 8};

    // Builds the parameter as one flat record: kdf, peer key length, peer key, UKM length, UKM,
    // with the numbers as four little-endian bytes, so 64 becomes 40 00 00 00. A 64-byte peer key
    // and the 8-byte UKM give 4 + 4 + 64 + 4 + 8 = 84 bytes.
    auto packed = [&](const Bytes &peer, std::uint32_t kdf = CKD_NULL) {
        Bytes p;
        auto le = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        le(kdf);
        le(static_cast<std::uint32_t>(peer.size()));
        p.insert(p.end(), peer.begin(), peer.end());
        le(static_cast<std::uint32_t>(ukm.size()));
        p.insert(p.end(), ukm.begin(), ukm.end());
        return p;
    };
    // Each side gets the other's public key and the same UKM, which is what makes both derivations
    // meet in one key. The mechanisms point into these buffers, so they must outlive the derive
    // calls.
    Bytes pa = packed(pubB), pb = packed(pubA);
    CK_MECHANISM ma{CKM_GOSTR3410_12_DERIVE, pa.data(), pa.size()}, mb{CKM_GOSTR3410_12_DERIVE, pb.data(), pb.size()};
    CK_OBJECT_HANDLE ka = 0, kb = 0;
    ASSERT_EQ(CKR_OK, derive(a.priv, ma, ka));
    ASSERT_EQ(CKR_OK, derive(b.priv, mb, kb));
    const Bytes keyA = attribute(s, ka, CKA_VALUE);
    EXPECT_EQ(32u, keyA.size());
    EXPECT_EQ(keyA, attribute(s, kb, CKA_VALUE));
    EXPECT_EQ(CKK_GOST28147, ulongAttribute(s, ka, CKA_KEY_TYPE));
    EXPECT_EQ(CKR_OK, p11->C_DestroyObject(s, ka));

    // The 2001 mechanism with its parameter record gives another key of the same pair.
    CK_GOSTR3410_DERIVE_PARAMS params{CKD_NULL, const_cast<CK_BYTE_PTR>(pubB.data()), pubB.size(),
                                      const_cast<CK_BYTE_PTR>(ukm.data()), ukm.size()};
    CK_MECHANISM m01{CKM_GOSTR3410_DERIVE, &params, sizeof params};
    CK_OBJECT_HANDLE k01 = 0;
    ASSERT_EQ(CKR_OK, derive(a.priv, m01, k01));
    EXPECT_NE(keyA, attribute(s, k01, CKA_VALUE));

    // Each entry spoils one thing. The short key's length field says 63 and matches its bytes, so
    // the key size is at fault and not the record's shape. The cut at 20 bytes falls 12 bytes into
    // the peer key, and the off-curve key has the right length of 64.
    struct Bad {
        const char *name;
        Bytes param;
    } bad[] = {
        {"kdf other than null", packed(pubB, 2)},
        {"short peer key", packed(Bytes(pubB.begin(), pubB.end() - 1))},
        {"trailing byte", [&] { Bytes p = packed(pubB); p.push_back(0); return p; }()},
        {"truncated", Bytes(pa.begin(), pa.begin() + 20)},
        {"peer off the curve", packed(Bytes(64, 0x01))},
    };
    for (auto &c : bad) {
        CK_MECHANISM m{CKM_GOSTR3410_12_DERIVE, c.param.data(), c.param.size()};
        CK_OBJECT_HANDLE k = 0;
        EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, derive(a.priv, m, k)) << c.name;
    }
}

TEST_F(CryptoTest, TheTokenChecksWrittenFirmwareAgainstItsVerificationKey) {
    // A maker's key: the firmware signature is r || s as the software library writes it.
    KeyPair maker;
    ASSERT_EQ(CKR_OK, generate(kCryptoProA, maker));
    Bytes image(369 + 100);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
    image[4] = 0;
    image[5] = 1;
    // The signature covers the image from offset 142 to the end, here 469 - 142 = 327 bytes.
    Bytes signedPart(image.begin() + 142, image.end());
    Bytes sig = signDigest(maker.priv, digestOf(CKM_GOSTR3411_12_256, signedPart));
    // Reversing all 64 bytes swaps the two halves and also turns the byte order within each, which
    // takes the module's signature to the form the image holds.
    std::reverse(sig.begin(), sig.end());
    // The signature fills bytes 14 to 77, ahead of the signed part, so putting it in does not
    // change the digest it was made over.
    std::copy(sig.begin(), sig.end(), image.begin() + 14);

    tokenbus::TokenSpec spec;
    spec.firmwareCheck = tokenbus::FirmwareCheck::Verify;
    spec.verificationKeyParams = kCryptoProA;
    spec.verificationKeyValue = attribute(s, maker.pub, CKA_VALUE);
    spec.restartDelayMs = 50;
    // Good and tampered images go to separate tokens, so the status of one cannot be left over
    // from the other.
    for (bool tamper : {false, true}) {
        auto t = makeToken(tamper ? "6B" : "6A", spec);
        Bytes written = image;
        // The last byte lies in the signed part, so the digest changes while the signature stays
        // as it was.
        if (tamper) written.back() ^= 1;
        CK_VL_FIRMWARE_IMAGE rec{written.data(), written.size()};
        // Writing succeeds for the tampered image too; the verdict is read from the firmware
        // status after the restart.
        ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_WRITE_FIRMWARE, &rec));
        CK_ATTRIBUTE pin{CKA_VL_ADMIN_PIN, const_cast<char *>(kSoPin.data()), kSoPin.size()};
        ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_RESTART, &pin));
        // The restart takes the token away for a while, so its status is read once it is present
        // again.
        ASSERT_TRUE(waitPresent(t.slot));
        EXPECT_EQ(tamper ? VL_FIRMWARE_CHECK_FAILED : VL_FIRMWARE_CHECK_PASSED, extendedInfo(t.slot).ulFirmwareStatus);
    }
}

}  // namespace
}  // namespace vlp11test
