/*
 * Checks the lookups from a parameter set's DER to its curve and display name, then the lifetime
 * of the crypto context. The two lookups get the same bytes but differ on unknown input: one
 * throws, the other returns a fixed text.
 */
#include "token/vl_crypt_wrapper.h"

#include "token/exceptions.h"
#include "testing/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(Paramsets, KnownSetsToCurvesAndNames)
{
    struct Case {
        const char *der;
        int curve;
        const char *name;
    };
    // The curve numbers are written out, so a change in the library's constants fails here.
    // Several sets share a curve: 2001 A, 2001 XA and 2012 256 B all give 43.
    const Case cases[] = {
        {"06072a850302022301", 43, "2001 A"},
        {"06072a850302022302", 44, "2001 B"},
        {"06072a850302022303", 45, "2001 C"},
        {"06072a850302022400", 43, "2001 XA"},
        {"06072a850302022401", 45, "2001 XB"},
        {"06092a8503070102010101", 42, "2012 256 A"},
        {"06092a8503070102010102", 43, "2012 256 B"},
        {"06092a8503070102010103", 44, "2012 256 C"},
        {"06092a8503070102010104", 45, "2012 256 D"},
    };
    for (const Case &c : cases) {
        const vltest::Bytes der = vltest::fromHex(c.der);
        EXPECT_EQ(gost3410ParamsetToCurveId(der), c.curve) << c.name;
        EXPECT_EQ(paramsetName(der), QString::fromLatin1(c.name));
    }
}

TEST(Paramsets, AnythingElseIsUnknown)
{
    const vltest::Bytes cases[] = {
        vltest::fromHex("06092a8503070102010201"),    // TC26 512-bit A
        vltest::fromHex("06072a85030202230100"),      // a known value and one byte more
        vltest::fromHex("06072a8503020223"),          // one byte short
        {},
    };
    for (const vltest::Bytes &der : cases) {
        EXPECT_EQ(paramsetName(der), QStringLiteral("Unknown paramset")) << vltest::toHex(der);
        // A normal return reaches ADD_FAILURE, so a lookup that silently yields some curve cannot
        // pass.
        try {
            gost3410ParamsetToCurveId(der);
            ADD_FAILURE() << "no exception for " << vltest::toHex(der);
        } catch (const VlCryptException &e) {
            EXPECT_STREQ(e.what(), "Incorrect Gost3410 paramset");
        }
    }
}

TEST(VlCrypt, OneVerificationContextUntilReleased)
{
    VlCrypt &single = VlCrypt::instance();
    EXPECT_EQ(&single, &VlCrypt::instance());
    EXPECT_NE(single.context(), nullptr);

    // The context verifies but cannot make keys: it has no random source.
    vl_crypt_ec_key *key = nullptr;
    // ASSERT rather than EXPECT, because the calls below need a key that was really created.
    ASSERT_EQ(vl_crypt_ec_key_create(single.context(), VL_CRYPT_ALG_GOST3410, VL_CRYPT_CURVE_CPRO_A, &key),
              VL_CRYPT_OK);
    EXPECT_NE(vl_crypt_ec_generate_key(key), VL_CRYPT_OK);
    vl_crypt_ec_key_destroy(key);

    // A separately built object has its own context, so releasing it must leave the shared one
    // usable.
    VlCrypt own;
    EXPECT_NE(own.context(), nullptr);
    own.release();
    EXPECT_EQ(own.context(), nullptr);
    own.release();  // a second release is harmless
    EXPECT_NE(single.context(), nullptr);
}

}  // namespace
