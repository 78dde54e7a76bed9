/*
 * Pins down the constants and small builders that the token code hands to Cryptoki: curve
 * parameter sets, object templates, key identifiers, request values and the settings with the
 * factory PINs. Most tests walk a table and compare raw bytes, types and lengths, because a token
 * matches objects on exactly those. The settings are shared by the whole process, so their test
 * resets them before and after its changes.
 */
#include "token/token_constants.h"
#include "token/token_settings.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tokenconst;

namespace {

// Copies the value out by its stated length, so a wrong ulValueLen shows up as a difference in the
// bytes.
Bytes valueOf(const CK_ATTRIBUTE &a) {
    const auto *p = static_cast<const unsigned char *>(a.pValue);
    return Bytes(p, p + a.ulValueLen);
}

// The letters are case-sensitive. An empty string is valid and means the same set as "B". An
// invalid letter also yields the bytes of "B" instead of an error, so a caller who must notice a
// bad letter has to ask isValidParamset first.
TEST(ParamsetLetters, ValidLettersAndTheirObjectIdentifiers) {
    struct Case {
        const char *letter;
        bool valid;
        Bytes der;
    } cases[] = {
        {"A", true, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}},
        {"B", true, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}},
        {"C", true, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}},
        {"XA", true, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}},
        {"XB", true, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01}},
        {"", true, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}},
        {"a", false, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}},
        {"XC", false, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, isValidParamset(c.letter)) << c.letter;
        CK_ATTRIBUTE a = gost3410ParamsAttribute(c.letter);
        EXPECT_EQ(CKA_GOSTR3410_PARAMS, a.type);
        EXPECT_EQ(c.der, valueOf(a)) << c.letter;
    }
}

TEST(ParamsetLetters, NineKnownSetsWithTheirLengths) {
    const auto &sets = knownParamsets();
    ASSERT_EQ(9u, sets.size());
    // The DER length is a tag byte, a length byte and the content: 2 + 7 = 9 for the first five
    // sets and 2 + 9 = 11 for the other four.
    for (std::size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(i < 5 ? 9u : 11u, sets[i].der.size()) << sets[i].name;
    EXPECT_EQ((Bytes{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x04}), sets[8].der);
}

// The position of each attribute is part of the check, since code may reach into a template by
// index, as the lines after the loop do.
TEST(Templates, AttributesInTheirOrderWithCryptokiSizedValues) {
    struct Case {
        const char *name;
        const AttributeTemplate &tmpl;
        std::vector<CK_ATTRIBUTE_TYPE> types;
    } cases[] = {
        {"workstation certificate", workstationCertificateTemplate(),
         {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_CERTIFICATE_TYPE}},
        {"workstation private key", workstationPrivateKeyTemplate(),
         {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_GOSTR3411_PARAMS, CKA_LABEL}},
        {"user private key", userPrivateKeyTemplate(),
         {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE, CKA_GOSTR3411_PARAMS, 0x80008000, 0x80002003}},
        {"user certificate", userCertificateTemplate(),
         {CKA_CLASS, CKA_TOKEN, CKA_CERTIFICATE_TYPE, CKA_CERTIFICATE_CATEGORY, 0x80008002, CKA_MODIFIABLE, 0x80008000}},
        {"CA certificate", caCertificateTemplate(),
         {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_CERTIFICATE_TYPE, CKA_CERTIFICATE_CATEGORY, 0x80008002, 0x80008000,
          CKA_MODIFIABLE}},
        {"trusted root", trustedRootTemplate(),
         {CKA_CLASS, CKA_TOKEN, CKA_TRUSTED, CKA_CERTIFICATE_TYPE, CKA_CERTIFICATE_CATEGORY, 0x80008002, 0x80008001,
          CKA_MODIFIABLE, 0x80008000}},
        {"CRL", crlObjectTemplate(),
         {CKA_CLASS, CKA_TOKEN, CKA_LABEL, 0x80008002, 0x80008001, 0x80008000, CKA_MODIFIABLE}},
        {"business systems", businessSystemListTemplate(),
         {CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_PRIVATE, 0x80008000, CKA_APPLICATION}},
        {"firmware check", firmwareCheckFeatureTemplate(), {CKA_CLASS, CKA_HW_FEATURE_TYPE}},
        {"token model", tokenModelFeatureTemplate(), {CKA_CLASS, CKA_HW_FEATURE_TYPE}},
    };
    for (const auto &c : cases) {
        // Must stop on a size mismatch, because the inner loop indexes both lists up to the
        // expected size.
        ASSERT_EQ(c.types.size(), c.tmpl.size()) << c.name;
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(c.types[i], c.tmpl[i].type) << c.name << " #" << i;
            // Cryptoki defines these values as CK_ULONG. A value stored as int would have 4 bytes
            // where CK_ULONG has 8, and the token would not match it.
            if (c.types[i] == CKA_CLASS || c.types[i] == CKA_CERTIFICATE_CATEGORY || c.types[i] == CKA_HW_FEATURE_TYPE) {
                EXPECT_EQ(sizeof(CK_ULONG), c.tmpl[i].ulValueLen) << c.name;
            }
        }
    }
    EXPECT_EQ(Bytes({0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02}), valueOf(userPublicKeyTemplate()[4]));
    // The string is built from pointer and length, so a terminating zero counted in ulValueLen
    // would make the comparison fail.
    EXPECT_EQ("Vestrel TLS", std::string(static_cast<const char *>(businessSystemListTemplate()[5].pValue),
                                         businessSystemListTemplate()[5].ulValueLen));
    CK_ULONG category = 0;
    // Index 3 is CKA_CERTIFICATE_CATEGORY, as the table above shows. Copying the bytes avoids
    // assuming anything about the alignment behind the untyped pointer.
    std::memcpy(&category, userCertificateTemplate()[3].pValue, sizeof category);
    EXPECT_EQ(1u, category);
    CK_MECHANISM m = keyPairGenerationMechanism();
    EXPECT_EQ(0x1200u, m.mechanism);
    // The mechanism carries no parameter; the curve is given by the CKA_GOSTR3410_PARAMS attribute
    // in the key templates.
    EXPECT_EQ(nullptr, m.pParameter);
}

TEST(UserKeyIdentifier, KindTimeAndLowBytesOfTheDraws) {
    // Starts above one byte to show that only the low byte of a draw is kept: 0x1FF gives 0xFF,
    // and the next draw, 0x200, gives 0x00.
    unsigned next = 0x1FF;
    auto id = userKeyIdentifier(Transport, 0x0102030405060708ULL, [&] { return next++; });
    // One byte for the kind, eight for the time with the lowest byte first, and eleven draws: 1 +
    // 8 + 11 = 20.
    ASSERT_EQ(20u, id.size());
    EXPECT_EQ(3, id[0]);
    EXPECT_EQ((Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}), Bytes(id.begin() + 1, id.begin() + 9));
    EXPECT_EQ(0xFF, id[9]);
    EXPECT_EQ(0x00, id[10]);
    // The last byte comes from the eleventh draw, 0x1FF + 10 = 0x209.
    EXPECT_EQ(0x09, id[19]);
    auto primary = userKeyIdentifier(PrimaryTlsConnection, 0x0102030405060708ULL, [] { return 0u; });
    EXPECT_NE(id[0], primary[0]);  // two pairs of one second still differ
}

TEST(RequestValues, DistributionPointAndExtraObjects) {
    EXPECT_EQ("URI:http://ca.bank.test/ca/0000x509.crl", crlDistributionPointValue("ca.bank.test"));
    EXPECT_STREQ("1.2.643.100.3", kOpensslObjectsExtension[3].oid);
    // 18 is the value of V_ASN1_NUMERICSTRING in OpenSSL. Both checks address the table by index,
    // so a new entry put before the fourth one shifts them.
    EXPECT_EQ(18, kOpensslObjectsExtension[0].stringType);
}

TEST(TokenSettings, FactoryPinsAreSecretSettingsWithCheckedValues) {
    // An earlier test in the same process may have changed a setting, and the checks below need
    // the defaults.
    tokensettings::reset();
    for (const auto &e : tokensettings::kEntries)
        EXPECT_EQ(e.key != tokensettings::Key::CaHost, e.secret) << e.path;
    EXPECT_EQ(8u, tokensettings::defaultUserPin().size());
    // Blocking presents each role with the other role's PIN until it locks. If the two were equal,
    // the login would succeed and nothing would lock.
    EXPECT_NE(tokensettings::defaultUserPin(), tokensettings::defaultAdminPin());  // blocking relies on it

    struct Case {
        tokensettings::Key key;
        const char *text;
        bool accepted;
    } cases[] = {
        {tokensettings::Key::DefaultUserPin, "00001111", true},
        {tokensettings::Key::DefaultUserPin, "0000111", false},
        {tokensettings::Key::DefaultAdminPin, "0000111a", false},
        {tokensettings::Key::DefaultAdminPin, "", false},
        {tokensettings::Key::CaHost, "ca.bank.test", true},
        {tokensettings::Key::CaHost, "evil/path", false},
        {tokensettings::Key::CaHost, "two words", false},
    };
    for (const auto &c : cases) {
        // Taken as a copy before the call, because earlier rows change the settings. The first row
        // stores "00001111", so after the refused "0000111" the value must still be "00001111",
        // not the default.
        const std::string before = tokensettings::value(c.key);
        EXPECT_EQ(c.accepted, tokensettings::set(c.key, c.text)) << c.text;
        EXPECT_EQ(c.accepted ? std::string(c.text) : before, tokensettings::value(c.key)) << c.text;
    }
    // Puts the defaults back for later tests, and the check after it shows that reset really
    // undoes an accepted change.
    tokensettings::reset();
    EXPECT_EQ("12345678", tokensettings::defaultUserPin());
}

}  // namespace
