// GOST key transport (RFC 4490): a 32-byte content key encrypted to a
// recipient and opened again, with software and token recipients, and the
// transports the decryption must refuse.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "engine/err.h"
#include "engine/orig/gost_asn1.h"
#include "engine/p11/sess.h"
#include "engine/tests/token_support.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::encrypt;
using vlengtest::hadError;
using vlengtest::Pkey;
using vlengtest::PkeyCtx;

const Bytes kCek = vltest::fromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");

using Transport = vl_eng::GostKeyTransportPtr;

// 1 with the key in `out`, else what EVP_PKEY_decrypt gave.
int decrypt(EVP_PKEY *recipient, const Bytes &transport, Bytes *out, EVP_PKEY *sender = nullptr) {
    // Each setup step has its own negative code, so a failed assertion shows how far the call
    // came. They are all below zero like other failures, so tests that expect a refusal check for
    // <= 0 and then look in the error queue for the cause.
    PkeyCtx ctx(EVP_PKEY_CTX_new(recipient, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0) return -99;
    if (sender != nullptr && EVP_PKEY_derive_set_peer(ctx.get(), sender) <= 0) return -98;
    size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, transport.data(), transport.size()) <= 0) return -97;
    // The filler shows what the second call does with the buffer: 0xEE bytes left over mean it was
    // not written. On failure the vector keeps its measured length, so a caller can look at what a
    // refused decryption left behind.
    out->assign(len, 0xEE);
    int rc = EVP_PKEY_decrypt(ctx.get(), out->data(), &len, transport.data(), transport.size());
    if (rc > 0) out->resize(len);
    return rc;
}

Transport parse(const Bytes &der) {
    // The decoder moves the pointer past what it has read, hence the local copy. Bytes that do not
    // parse give a null Transport, which callers must check.
    const unsigned char *p = der.data();
    return Transport(d2i_GOST_KEY_TRANSPORT(nullptr, &p, static_cast<long>(der.size())));
}

Bytes encode(const GOST_KEY_TRANSPORT *t) {
    // The first call only measures and the second writes. The encoder moves p to the end of its
    // output, so der.data() is still the start.
    int len = i2d_GOST_KEY_TRANSPORT(const_cast<GOST_KEY_TRANSPORT *>(t), nullptr);
    Bytes der(static_cast<size_t>(len));
    unsigned char *p = der.data();
    i2d_GOST_KEY_TRANSPORT(const_cast<GOST_KEY_TRANSPORT *>(t), &p);
    return der;
}

std::string oidText(const ASN1_OBJECT *obj) {
    char buf[64];
    // The last argument asks for the dotted number even where OpenSSL knows a name for the object,
    // so the expected values do not depend on which names are registered.
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return buf;
}

// One key type and curve to encrypt to, with the cipher parameters the transport must then name.
// In the table these follow the key algorithm and not the curve: both 2001 rows expect one
// identifier and both 2012 rows another.
struct Recipient {
    int alg;
    const char *paramset;
    const char *cipherOid;
};
const Recipient kRecipients[] = {
    {NID_id_GostR3410_2001, "A", "1.2.643.2.2.31.1"},
    {NID_id_GostR3410_2001, "XB", "1.2.643.2.2.31.1"},
    {NID_id_GostR3410_2012_256, "B", "1.2.643.7.1.2.5.1.1"},
    {NID_id_GostR3410_2012_512, "C", "1.2.643.7.1.2.5.1.1"},
};

TEST(KeyTransport, EphemeralTransportOpensWithTheRecipientsKey) {
    for (const Recipient &r : kRecipients) {
        SCOPED_TRACE(std::to_string(r.alg) + r.paramset);
        Pkey recipient = vlengtest::generateKey(r.alg, r.paramset);
        ASSERT_TRUE(recipient);
        size_t measured = 0;
        Bytes der = encrypt(recipient.get(), kCek, nullptr, {}, &measured);
        ASSERT_FALSE(der.empty());
        // The measured size has to be exact, not just an upper bound.
        EXPECT_EQ(measured, der.size());
        Transport t = parse(der);
        ASSERT_TRUE(t);
        EXPECT_EQ(oidText(t->key_agreement_info->cipher), r.cipherOid);
        EXPECT_EQ(ASN1_STRING_length(t->key_agreement_info->eph_iv), 8);
        ASSERT_NE(t->key_agreement_info->ephem_key, nullptr);
        Pkey ephemeral(X509_PUBKEY_get(t->key_agreement_info->ephem_key));
        ASSERT_TRUE(ephemeral);
        // Key agreement works only between points of the same curve, so the ephemeral key must
        // have taken over the recipient's parameters.
        EXPECT_EQ(EVP_PKEY_parameters_eq(ephemeral.get(), recipient.get()), 1);
        // The wrapped key is 32 bytes long, as long as the content key itself, so a key copied
        // through unencrypted would show up only by comparing the contents.
        EXPECT_NE(Bytes(ASN1_STRING_get0_data(t->key_info->encrypted_key),
                        ASN1_STRING_get0_data(t->key_info->encrypted_key) + 32),
                  kCek);
        Bytes opened;
        ASSERT_EQ(decrypt(recipient.get(), der, &opened), 1);
        EXPECT_EQ(opened, kCek);
        // Another recipient on the same curve cannot open it.
        Pkey stranger = vlengtest::generateKey(r.alg, r.paramset);
        // At this point opened still holds the right key from the success above. decrypt refills
        // it with 0xEE before the real call, so the 32 zero bytes expected below can come only
        // from the decryption wiping its output, not from a buffer left alone.
        EXPECT_LE(decrypt(stranger.get(), der, &opened), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_CRYPT_INVALID_KEY, "vl_eng_ec_key_decrypt_cek"));
        EXPECT_EQ(opened, Bytes(32, 0));  // nothing of a wrong unwrap is left
    }
}

TEST(KeyTransport, StaticSenderLeavesTheEphemeralKeyOutAndNeedsThePeerToOpen) {
    Pkey recipient = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    Pkey sender = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    const Bytes ukm = {9, 8, 7, 6, 5, 4, 3, 2};
    // With a sender key given, the agreement uses that key and the caller's 8 bytes of ukm, which
    // must appear unchanged in the transport. No ephemeral public key is stored, so the recipient
    // has to learn the sender's key some other way.
    Bytes der = encrypt(recipient.get(), kCek, sender.get(), ukm);
    ASSERT_FALSE(der.empty());
    Transport t = parse(der);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->key_agreement_info->ephem_key, nullptr);
    EXPECT_EQ(Bytes(ASN1_STRING_get0_data(t->key_agreement_info->eph_iv),
                    ASN1_STRING_get0_data(t->key_agreement_info->eph_iv) + 8),
              ukm);
    Bytes opened;
    // Without a peer there is no second public key for the agreement, neither in the transport nor
    // in the context.
    EXPECT_LE(decrypt(recipient.get(), der, &opened), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_NO_PEER_KEY, "new_gost_decrypt_cek_data"));
    // The trip through the public encoding drops the private half. Opening needs no more than this
    // public key, while the encryption further down must refuse it as a sender.
    Pkey senderPublic = vlengtest::fromPublicDer(vlengtest::publicDer(sender.get()));
    ASSERT_EQ(decrypt(recipient.get(), der, &opened, senderPublic.get()), 1);
    EXPECT_EQ(opened, kCek);
    // A sender without its private key cannot encrypt.
    EXPECT_TRUE(encrypt(recipient.get(), kCek, senderPublic.get()).empty());
    EXPECT_TRUE(hadError(vl_eng_gost_err_lib(), GOST_R_NO_PRIVATE_PART_OF_NON_EPHEMERAL_KEYPAIR,
                         "PKEY_GOST_ECCP_ENCRYPT"));
}

TEST(KeyTransport, MalformedTransportsAreRefused) {
    Pkey recipient = vlengtest::generateKey(NID_id_GostR3410_2012_256, "A");
    Bytes good = encrypt(recipient.get(), kCek);
    ASSERT_FALSE(good.empty());
    // One way to damage a good transport. The reason and function expected with it pin down which
    // check refuses it, so a case cannot pass because of some other failure.
    struct Case {
        const char *name;
        std::function<void(GOST_KEY_TRANSPORT *)> spoil;
        int reason;
        const char *func;
    };
    const Case cases[] = {
        {"imit of 5 bytes",
         [](GOST_KEY_TRANSPORT *t) { ASN1_OCTET_STRING_set(t->key_info->imit, (const unsigned char *)"12345", 5); },
         VL_ENG_R_WRONG_MAC_LEN, "fill_decrypt_cek_data"},
        {"ukm of 7 bytes",
         [](GOST_KEY_TRANSPORT *t) {
             // The length is passed separately, so the string's closing zero is not part of the 7
             // bytes.
             ASN1_OCTET_STRING_set(t->key_agreement_info->eph_iv, (const unsigned char *)"1234567", 7);
         },
         VL_ENG_R_WRONG_UKM_LEN, "fill_decrypt_cek_data"},
        {"key of 31 bytes",
         [](GOST_KEY_TRANSPORT *t) { ASN1_STRING_set(t->key_info->encrypted_key, Bytes(31, 1).data(), 31); },
         VL_ENG_R_WRONG_KEY_LEN, "fill_decrypt_cek_data"},
        {"unknown cipher parameters",
         [](GOST_KEY_TRANSPORT *t) {
             // The transport owns this object, so the old one is freed before its replacement goes
             // in; the new one is freed together with the transport.
             ASN1_OBJECT_free(t->key_agreement_info->cipher);
             t->key_agreement_info->cipher = OBJ_txt2obj("1.2.3.4.5.6", 1);
         },
         VL_ENG_R_INVALID_CIPHER_PARAM_OID, "fill_decrypt_cek_data"},
        {"no ephemeral key and no peer",
         [](GOST_KEY_TRANSPORT *t) {
             X509_PUBKEY_free(t->key_agreement_info->ephem_key);
             // The null makes the encoder leave the optional field out and keeps the transport's
             // destructor from freeing the key a second time.
             t->key_agreement_info->ephem_key = nullptr;
         },
         VL_ENG_R_NO_PEER_KEY, "new_gost_decrypt_cek_data"},
        {"a flipped wrapped-key byte",
         [](GOST_KEY_TRANSPORT *t) {
             // Flipping one bit in place keeps all lengths valid, so the transport passes the size
             // checks and is refused only when the key is unwrapped.
             const_cast<unsigned char *>(ASN1_STRING_get0_data(t->key_info->encrypted_key))[3] ^= 1;
         },
         VL_ENG_R_CRYPT_INVALID_KEY, "vl_eng_ec_key_decrypt_cek"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parse for each case, because spoil changes the structure and damage must not add
        // up from one case to the next.
        Transport t = parse(good);
        ASSERT_TRUE(t);
        c.spoil(t.get());
        Bytes opened;
        EXPECT_LE(decrypt(recipient.get(), encode(t.get()), &opened), 0);
        EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), c.reason, c.func));
        // opened may be empty here or hold a filled buffer, depending on whether the size query or
        // the real call refused; in no case may it be the key.
        EXPECT_NE(opened, kCek);
    }
    Bytes opened;
    // These bytes are no spoiled transport but something else altogether, so the failure comes
    // from parsing, before the field checks tried above.
    EXPECT_LE(decrypt(recipient.get(), Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, &opened), 0);
    EXPECT_TRUE(hadError(vl_eng_engine_err_lib(), VL_ENG_R_ERROR_PARSING_KEY_TRANSPORT_INFO,
                         "new_gost_decrypt_cek_data"));
}

// Reports failure in the way RAND methods do, by returning 0, and leaves the buffer untouched.
int failingRandBytes(unsigned char *, int) { return 0; }

// The size query neither draws random bytes nor makes a key; the real
// encryption does, and a short output buffer is refused before any write.
TEST(KeyTransport, SizeQueryNeedsNoRandomAndShortOutputIsRefused) {
    Pkey recipient = vlengtest::generateKey(NID_id_GostR3410_2012_512, "A");
    PkeyCtx ctx(EVP_PKEY_CTX_new(recipient.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    const RAND_METHOD *saved = RAND_get_rand_method();
    // The failing function fills both the slot for random bytes and the one for pseudo-random
    // bytes, so neither way of drawing can succeed.
    RAND_METHOD failing = {nullptr, failingRandBytes, nullptr, nullptr, failingRandBytes, nullptr};
    // From here until the saved method is back, results are only collected and nothing may leave
    // the test early: the method is global while its table is a local variable, so an early return
    // would leave OpenSSL with a dangling pointer.
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    size_t len = 0;
    int measuredRc = EVP_PKEY_encrypt(ctx.get(), nullptr, &len, kCek.data(), kCek.size());
    // Sixteen bytes more than measured, so the real call cannot fail for lack of room and the
    // refusal must come from the random source.
    Bytes out(len + 16);
    size_t outLen = out.size();
    int realRc = EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, kCek.data(), kCek.size());
    RAND_set_rand_method(saved);
    EXPECT_EQ(measuredRc, 1);
    EXPECT_GT(len, 100u);
    EXPECT_LE(realRc, 0);
    EXPECT_TRUE(hadError(vl_eng_gost_err_lib(), GOST_R_RNG_ERROR, "PKEY_GOST_ECCP_ENCRYPT"));

    // One byte less than needed, with the normal random method back in place. The 0xCC filler must
    // survive whole, which shows that the length is checked before anything is written.
    Bytes tooSmall(len - 1, 0xCC);
    outLen = tooSmall.size();
    EXPECT_LE(EVP_PKEY_encrypt(ctx.get(), tooSmall.data(), &outLen, kCek.data(), kCek.size()), 0);
    EXPECT_EQ(tooSmall, Bytes(len - 1, 0xCC));
    ERR_clear_error();
    // Only 32-byte keys are carried.
    outLen = out.size();
    EXPECT_LE(EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, kCek.data(), 31), 0);
    ERR_clear_error();
}

// Adds nothing to the token fixture and only gives these tests a suite name of their own.
class TokenKeyTransport : public vlengtest::TokenTest {};

TEST_F(TokenKeyTransport, TokenRecipientOpensTransportsAndLeavesNoDerivedKey) {
    struct Case {
        int paramset;
        int digestParams;
    };
    // The 2001 key also needs a digest parameter set when it is generated; the 2012 keys pass 0
    // for it.
    const Case cases[] = {{NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, NID_id_GostR3411_94_CryptoProParamSet},
                          {NID_id_tc26_gost_3410_2012_256_paramSetA, 0},
                          {NID_id_tc26_gost_3410_2012_512_paramSetB, 0}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paramset);
        // Each case gets a token name of its own, E1 to E3, as the counter is raised before use.
        CK_SESSION_HANDLE handle = openToken("E" + std::to_string(++n));
        vlengtest::TokenKeyPair pair = generateKeyPair(handle, c.paramset, c.digestParams);
        vl_eng_p11_session *session = vl_eng_p11_session_wrap(p11, handle, 1, nullptr);
        Pkey token(vl_eng_p11_key_pair_wrap(session, pair.privateKey, pair.publicKey));
        // The test gives up its hold on the session here, yet the key is used for decryption
        // below. The wrapped key pair must therefore keep the session alive by itself.
        vl_eng_p11_session_free(session);
        ASSERT_TRUE(token);
        // Encrypted to the token key's certificate-side public key alone.
        Pkey publicOnly = vlengtest::fromPublicDer(vlengtest::publicDer(token.get()));
        ASSERT_TRUE(publicOnly);
        // And to the token key itself: the ephemeral sender is a software key on its curve.
        for (EVP_PKEY *to : {publicOnly.get(), token.get()}) {
            Bytes der = encrypt(to, kCek);
            ASSERT_FALSE(der.empty());
            Bytes opened;
            ASSERT_EQ(decrypt(token.get(), der, &opened), 1);
            EXPECT_EQ(opened, kCek);
            // Opening on the token derives a secret key there, and it must be gone once the call
            // returns. The count is checked after each of the two rounds, so a key left behind by
            // the first shows at once.
            EXPECT_EQ(secretKeyCount(handle), 0u);
        }
    }
}

}  // namespace
