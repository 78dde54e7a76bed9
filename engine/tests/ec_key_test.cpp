// Engine key objects on every curve row: groups, signatures, and the
// little-endian public-key buffers.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include "engine/crypto/ec.h"
#include "engine/ec.h"
#include "engine/ec_key.h"
#include "engine/err.h"
#include "engine/orig/gost_ec_sign.h"
#include "engine/soft/ec_key.h"
#include "engine/tests/engine_support.h"

// Software EC keys are tested on each row of kCurves, then for signatures, public-key buffers and
// refused input. An EC_KEY made by vl_eng_new_soft_ec_key carries an engine object, reached with
// vl_eng_get0_ec_key, which holds the library's key beside OpenSSL's group and point; several
// tests check that the two sides agree. A new key has curve parameters only: generate,
// set_private_key or set_public_key must come before its point can be used.
VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bn;
using vlengtest::Bytes;
using vlengtest::EcKey;
using vlengtest::hasLastError;

// Ties an OpenSSL algorithm and parameter set to the library's curve number. The public size
// counts X and Y, each as long as the field: 2 * 32 = 64 or 2 * 64 = 128 bytes.
struct CurveCase {
    int alg;
    int paramset;
    int crypt_curve;
    std::size_t pub_size;
};

// Several parameter sets share one library curve: 43 stands for CryptoPro A, XchA and the 256-bit
// tc26 set B. A parameter set can therefore not be recovered from the curve number. Rows 5 and 10
// are picked by index in the signature test, so new rows belong at the end.
const CurveCase kCurves[] = {
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet, 43, 64},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_B_ParamSet, 44, 64},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_C_ParamSet, 45, 64},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet, 43, 64},
    {NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, 45, 64},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA, 42, 64},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB, 43, 64},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetC, 44, 64},
    {NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetD, 45, 64},
    {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA, 74, 128},
    {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetB, 75, 128},
    {NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetC, 76, 128},
};

class EcKeyTest : public vlengtest::EmptyErrorQueueTest {};

TEST_F(EcKeyTest, EveryCurveRowIsAValidGroupAndKeysWork) {
    for (const CurveCase &c : kCurves) {
        SCOPED_TRACE(OBJ_nid2sn(c.paramset));
        EXPECT_EQ(vl_eng_crypt_curve_id(c.paramset), c.crypt_curve);
        EcKey key(vl_eng_new_soft_ec_key(c.alg, c.paramset));
        ASSERT_TRUE(key);
        const EC_GROUP *group = EC_KEY_get0_group(key.get());
        ASSERT_NE(group, nullptr);
        // The group has to remember the exact parameter set, because the library's curve number
        // alone may fit up to three of them.
        EXPECT_EQ(EC_GROUP_get_curve_name(group), c.paramset);
        EXPECT_EQ(EC_GROUP_check(group, nullptr), 1);  // generator on the curve, q*G = O

        vl_eng_ec_key *object = vl_eng_get0_ec_key(key.get());
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->algorithm(), c.alg);
        EXPECT_EQ(vl_crypt_ec_key_curve(object->crypt_key()), c.crypt_curve);
        ASSERT_EQ(object->generate(), 1);
        EXPECT_EQ(EC_KEY_check_key(key.get()), 1);  // OpenSSL's d*G equals the library's point

        std::size_t len = 0;
        // With a null buffer the call only reports the length needed.
        ASSERT_EQ(vl_eng_public_key_to_buf(key.get(), nullptr, &len), 1);
        EXPECT_EQ(len, c.pub_size);
    }
    // NID_undef gives 43, the number of the CryptoPro A row, and not an error; refusing an unknown
    // set is left to key creation, as the next test shows.
    EXPECT_EQ(vl_eng_crypt_curve_id(NID_undef), 43);
}

TEST_F(EcKeyTest, UnknownParameterSetIsRefused) {
    // A real NID, but of a digest and not of a curve. The error is expected from the GOST error
    // library, not the engine's own.
    EXPECT_EQ(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_sha256), nullptr);
    EXPECT_TRUE(hasLastError(vl_eng_gost_err_lib(), GOST_R_UNSUPPORTED_PARAMETER_SET, "FILL_GOST_EC_PARAMS"));
}

TEST_F(EcKeyTest, SignatureVerifiesAndAnyFlippedByteFailsWithoutError) {
    // One curve of each size: a 32-byte digest with a 64-byte signature, and a 64-byte digest with
    // a 128-byte one.
    for (const CurveCase &c : {kCurves[5], kCurves[10]}) {
        EcKey key(vl_eng_new_soft_ec_key(c.alg, c.paramset));
        vl_eng_ec_key *object = vl_eng_get0_ec_key(key.get());
        ASSERT_EQ(object->generate(), 1);
        // A signature is two numbers of the digest's length, so it is exactly as long as the
        // public-key buffer and pub_size serves for both.
        Bytes digest(c.pub_size / 2, 0x11);
        Bytes sig(c.pub_size);
        std::size_t sigLen = sig.size();
        ASSERT_EQ(object->sign(digest.data(), digest.size(), sig.data(), &sigLen), 1);
        ASSERT_EQ(sigLen, c.pub_size);
        EXPECT_EQ(object->verify(digest.data(), digest.size(), sig.data(), sig.size()), 1);
        for (std::size_t i = 0; i < sig.size(); ++i) {
            Bytes bad = sig;
            // Changes one bit of one byte on each pass, so both numbers in the signature are
            // covered from end to end.
            bad[i] ^= 0x01;
            ERR_clear_error();
            EXPECT_EQ(object->verify(digest.data(), digest.size(), bad.data(), bad.size()), 0) << i;
            // A signature that does not match is an ordinary answer, 0 with an empty queue, which
            // lets callers tell it from a verification that broke down. Clearing the queue on each
            // pass ties a stray error to its own index.
            EXPECT_EQ(ERR_peek_error(), 0u) << i;
        }
    }
}

TEST_F(EcKeyTest, PublicBufferSizesAndShortBuffer) {
    EcKey key(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB));
    ASSERT_EQ(vl_eng_get0_ec_key(key.get())->generate(), 1);
    std::size_t len = 0;
    ASSERT_EQ(vl_eng_public_key_to_buf(key.get(), nullptr, &len), 1);
    EXPECT_EQ(len, 64u);
    // One byte less than the 64 needed, the closest case that must still be refused.
    unsigned char buf[63];
    len = sizeof(buf);
    EXPECT_EQ(vl_eng_public_key_to_buf(key.get(), buf, &len), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_BUFFER_TOO_SMALL, "vl_eng_public_key_to_buf"));

    EcKey big(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetB));
    // The length follows from the curve alone, so it can be asked before the key has a point; only
    // the copy below needs one.
    ASSERT_EQ(vl_eng_public_key_to_buf(big.get(), nullptr, &len), 1);
    EXPECT_EQ(len, 128u);
    unsigned char full[128];
    len = sizeof(full);
    EXPECT_EQ(vl_eng_public_key_to_buf(big.get(), full, &len), 0);  // no key material yet
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_NO_PUBLIC_KEY, "vl_eng_public_key_to_buf"));
}

TEST_F(EcKeyTest, PublicBufferIsLittleEndianXThenY) {
    // d = 1 gives the generator of CryptoPro A, whose x is 1.
    EcKey key(vl_eng_new_soft_ec_key(NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_A_ParamSet));
    Bn one(BN_new());
    BN_one(one.get());
    ASSERT_EQ(vl_eng_get0_ec_key(key.get())->set_private_key(one.get()), 1);
    unsigned char buf[64];
    std::size_t len = sizeof(buf);
    ASSERT_EQ(vl_eng_public_key_to_buf(key.get(), buf, &len), 1);
    // x = 1 in 32 little-endian bytes is a 1 followed by 31 zeros; big-endian output would put the
    // 1 at index 31.
    EXPECT_EQ(buf[0], 1);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(buf[i], 0) << i;
    // y = 8d91e471...9e9f1e14, so its least significant byte comes first.
    EXPECT_EQ(buf[32], 0x14);
    // y fills bytes 32 to 63 in reverse, so its most significant byte, 8d, comes last.
    EXPECT_EQ(buf[63], 0x8d);

}

TEST_F(EcKeyTest, PublicBufferGoesBackIntoAKeyUnchanged) {
    EcKey key(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetC));
    ASSERT_EQ(vl_eng_get0_ec_key(key.get())->generate(), 1);
    unsigned char buf[128];
    std::size_t len = sizeof(buf);
    ASSERT_EQ(vl_eng_public_key_to_buf(key.get(), buf, &len), 1);
    EcKey other(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetC));
    // The second key receives the public half only, so the comparison below rests on the buffer
    // alone.
    ASSERT_EQ(vl_eng_get0_ec_key(other.get())->set_public_key(buf, len), 1);
    EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get()),
                           EC_KEY_get0_public_key(other.get()), nullptr),
              0);
    // The library's own copy of the point is the same buffer.
    unsigned char back[128];
    std::size_t backLen = sizeof(back);
    // Returns 0 on success, unlike the engine's calls around it, which return 1.
    ASSERT_EQ(vl_crypt_ec_get_public_key(vl_eng_get0_ec_key(other.get())->crypt_key(), back, &backLen), 0);
    EXPECT_EQ(Bytes(back, back + backLen), Bytes(buf, buf + len));
}

TEST_F(EcKeyTest, PointOffTheCurveIsRefused) {
    EcKey key(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA));
    // The remaining 63 bytes are zero, so little-endian reading gives x = 2 and y = 0.
    unsigned char buf[64] = {2};  // (2, 0) is not on the curve
    EXPECT_EQ(vl_eng_get0_ec_key(key.get())->set_public_key(buf, sizeof(buf)), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_CRYPT_INVALID_KEY, "vl_eng_ec_key_set_pub_key"));
    // The refused point must not stay behind in the EC_KEY, where later calls would take it for a
    // usable key.
    EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);
}

TEST_F(EcKeyTest, PrivateKeyLongerThanTheCurveIsRefused) {
    EcKey key(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA));
    Bn big(BN_new());
    // The top bit of a 32-byte number is bit 255, so 2^256 is the smallest value that is too long
    // for this curve.
    ASSERT_TRUE(BN_set_bit(big.get(), 8 * 32));  // 33 bytes
    EXPECT_EQ(vl_eng_get0_ec_key(key.get())->set_private_key(big.get()), 0);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_KEY_LEN, "vl_eng_soft_ec_key_set_priv_key"));
}

TEST_F(EcKeyTest, KeyWithoutEngineObjectIsWrongKey) {
    // Made by OpenSSL directly and not by vl_eng_new_soft_ec_key, so no engine object was ever
    // attached.
    EcKey plain(EC_KEY_new());
    EXPECT_EQ(vl_eng_get0_ec_key(plain.get()), nullptr);
    EXPECT_TRUE(hasLastError(vl_eng_engine_err_lib(), VL_ENG_R_WRONG_KEY, "vl_eng_get0_ec_key"));
    // A copy of an engine key does not share (and later free twice) its object.
    EcKey key(vl_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA));
    EcKey copy(EC_KEY_dup(key.get()));
    // A failed duplication is accepted too; only a copy that exists has to be without the engine
    // object.
    if (copy) {
        EXPECT_EQ(vl_eng_get0_ec_key(copy.get()), nullptr);
    }
}

}  // namespace
