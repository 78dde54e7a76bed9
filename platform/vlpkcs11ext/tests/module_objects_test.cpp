// Objects: creation rules, private objects, search, attribute reads and
// stable handles.
#include "module_fixture.h"

namespace vlp11test {
namespace {

using ObjectsTest = ModuleTest;

TEST_F(ObjectsTest, PrivateObjectsNeedTheUserAndStayHiddenWithoutLogin) {
    auto t = makeToken("D1");
    auto s = open(t.slot);
    const CK_ULONG cls = CKO_DATA;
    std::vector<CK_ATTRIBUTE> priv = {attr(CKA_CLASS, cls), attr(CKA_TOKEN, kTrue), attr(CKA_PRIVATE, kTrue)};
    CK_OBJECT_HANDLE h = 0;
    // The template is complete and the session is read-write, so the missing login is the only
    // reason for the refusal.
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, p11->C_CreateObject(s, priv.data(), 3, &h));

    auto pub = createData(s, "public");
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    auto secret = createData(s, "private", true);
    std::vector<CK_ATTRIBUTE> data = {attr(CKA_CLASS, cls)};
    // The comparison is of vectors, so it checks the order of the handles too, here the order of
    // creation.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{pub, secret}), find(s, data));

    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{pub}, find(s, data));
    CK_RV rv;
    // The helper hands back the attribute's bytes, so the return code has to be fetched through
    // the last argument.
    attribute(s, secret, CKA_LABEL, &rv);
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, rv);
    // Destroying a hidden object gives the same answer as reading it: the handle is treated as
    // invalid, with no hint that a login would bring the object back.
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(s, secret));
}

// A logout destroys the application's private session objects, those of
// its other sessions too: the next login brings none back, and their
// handles stay invalid. Public session objects and token objects stay.
TEST_F(ObjectsTest, ALogoutDestroysThePrivateSessionObjects) {
    auto t = makeToken("D6");
    auto s = open(t.slot), other = open(t.slot);
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    // The two flags after the label say whether the object is private and whether it lives on the
    // token. The three objects cover the combinations a logout must tell apart, and only the
    // private one that is not on the token may go.
    const auto kept = createData(s, "public session object", false, false);
    const auto onToken = createData(s, "private token object", true, true);
    // Made in the other session, which stays open throughout, so the object's loss can only come
    // from the logout and not from its session closing.
    const auto gone = createData(other, "private session object", true, false);
    CK_MECHANISM gen{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    CK_ATTRIBUTE pubT[] = {attr(CKA_TOKEN, kFalse), attr(CKA_GOSTR3410_PARAMS, kCryptoProA.data(), kCryptoProA.size())};
    // CKA_PRIVATE is left out, yet the key is expected to vanish with the logout. A generated
    // private key is thus private without being asked to be, while its public half survives.
    CK_ATTRIBUTE privT[] = {attr(CKA_TOKEN, kFalse)};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, p11->C_GenerateKeyPair(s, &gen, pubT, 2, privT, 1, &pub, &priv));

    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    // Without this second login the private objects would merely be hidden, and the checks below
    // could not tell hidden from destroyed.
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    CK_RV rv;
    attribute(s, gone, CKA_LABEL, &rv);
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, rv);
    CK_MECHANISM m{CKM_GOSTR3410, nullptr, 0};
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID, p11->C_SignInit(s, &m, priv));
    const CK_ULONG data = CKO_DATA;
    // The order counts here: the token object is expected ahead of the session object, although it
    // was created after it.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{onToken, kept}), find(s, {attr(CKA_CLASS, data)}));
    EXPECT_EQ(CKO_PUBLIC_KEY, ulongAttribute(s, pub, CKA_CLASS));
}

TEST_F(ObjectsTest, CreationChecksTemplates) {
    auto t = makeToken("D2");
    auto rw = open(t.slot), ro = open(t.slot, false);
    // A CK_ATTRIBUTE holds a pointer to its value, not the value, so these constants have to
    // outlive the table of templates.
    const CK_ULONG data = CKO_DATA, cert = CKO_CERTIFICATE, x509 = CKC_X_509;
    const CK_ULONG privateKey = CKO_PRIVATE_KEY, publicKey = CKO_PUBLIC_KEY, secretKey = CKO_SECRET_KEY;
    // The class is a valid one and only its size is wrong: four bytes where a CK_ULONG is wanted.
    const unsigned int shortClass = CKO_DATA;
    const std::string der = "\x30\x03\x02\x01\x01";
    // Rows are built to differ from an accepted one in a single point. The refused token object
    // differs from the accepted session object only by CKA_TOKEN, and the trusted certificate from
    // the accepted one only by CKA_TRUSTED. Nobody logs in during this test, so the accepted rows
    // also show that public objects need no login.
    struct Case {
        const char *name;
        CK_SESSION_HANDLE session;
        std::vector<CK_ATTRIBUTE> tmpl;
        CK_RV expected;
    } cases[] = {
        {"no class", rw, {attr(CKA_TOKEN, kTrue)}, CKR_TEMPLATE_INCOMPLETE},
        {"4-byte class", rw, {attr(CKA_CLASS, &shortClass, 4)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"class twice", rw, {attr(CKA_CLASS, data), attr(CKA_CLASS, data)}, CKR_TEMPLATE_INCONSISTENT},
        {"token object in read-only session", ro, {attr(CKA_CLASS, data), attr(CKA_TOKEN, kTrue)}, CKR_SESSION_READ_ONLY},
        {"certificate without value", rw, {attr(CKA_CLASS, cert), attr(CKA_CERTIFICATE_TYPE, x509)}, CKR_TEMPLATE_INCOMPLETE},
        {"trusted without officer", rw,
         {attr(CKA_CLASS, cert), attr(CKA_CERTIFICATE_TYPE, x509), attr(CKA_TRUSTED, kTrue), attr(CKA_VALUE, der)},
         CKR_ATTRIBUTE_READ_ONLY},
        // Keys are made on the token, never imported: an answer C_CreateObject may give.
        {"imported private key", rw, {attr(CKA_CLASS, privateKey)}, CKR_TEMPLATE_INCONSISTENT},
        {"imported public key", rw, {attr(CKA_CLASS, publicKey)}, CKR_TEMPLATE_INCONSISTENT},
        {"imported secret key", rw, {attr(CKA_CLASS, secretKey)}, CKR_TEMPLATE_INCONSISTENT},
        {"session object in read-only session", ro, {attr(CKA_CLASS, data)}, CKR_OK},
        {"certificate", rw, {attr(CKA_CLASS, cert), attr(CKA_CERTIFICATE_TYPE, x509), attr(CKA_VALUE, der)}, CKR_OK},
    };
    for (auto &c : cases) {
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(c.expected, p11->C_CreateObject(c.session, c.tmpl.data(), static_cast<CK_ULONG>(c.tmpl.size()), &h))
            << c.name;
    }
}

TEST_F(ObjectsTest, AttributeReadsFollowSizeQueryAndShortBufferRules) {
    auto t = makeToken("D3");
    auto s = open(t.slot);
    auto h = createData(s, "twelve bytes");
    char small[4], exact[12];
    CK_ULONG cls = 0;
    // A null value pointer asks for the size only. The call succeeds and writes 12, the label's
    // length, into ulValueLen.
    CK_ATTRIBUTE one[] = {{CKA_LABEL, nullptr, 0}};
    ASSERT_EQ(CKR_OK, p11->C_GetAttributeValue(s, h, one, 1));
    EXPECT_EQ(12u, one[0].ulValueLen);

    // One entry that fits, one with 4 bytes for a value of 12, and one of a type the object does
    // not have. The call can return only one code for two failures, so the caller finds each
    // failed entry by its length, which is set to CK_UNAVAILABLE_INFORMATION.
    CK_ATTRIBUTE mixed[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, small, sizeof small}, {0x12345, exact, 12}};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, p11->C_GetAttributeValue(s, h, mixed, 3));
    EXPECT_EQ(CKO_DATA, cls);  // every entry is still served
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, mixed[1].ulValueLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, mixed[2].ulValueLen);

    // The short buffer on its own, so that its own code is seen and not that of the unknown type.
    CK_ATTRIBUTE tooSmall[] = {{CKA_LABEL, small, sizeof small}};
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11->C_GetAttributeValue(s, h, tooSmall, 1));
    CK_ATTRIBUTE fits[] = {{CKA_LABEL, exact, sizeof exact}};
    ASSERT_EQ(CKR_OK, p11->C_GetAttributeValue(s, h, fits, 1));
    // The value comes without a terminating zero, so the string has to be built with its length.
    EXPECT_EQ("twelve bytes", std::string(exact, 12));
}

TEST_F(ObjectsTest, SearchNeedsItsOperationAndReturnsAtMostTheMaximum) {
    auto t = makeToken("D4");
    auto s = open(t.slot);
    for (int i = 0; i < 3; ++i) createData(s, "CRL");
    const std::string label = "CRL";
    CK_ATTRIBUTE tmpl[] = {attr(CKA_LABEL, label)};
    // Room for two handles with three matches, so the search needs two calls: the first returns 2
    // and the second goes on from there and returns the remaining 1.
    CK_OBJECT_HANDLE found[2];
    CK_ULONG n = 0;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjects(s, found, 2, &n));
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsInit(s, tmpl, 1));
    // A second start does not replace the running search. The calls below still get all three
    // matches of the first one.
    EXPECT_EQ(CKR_OPERATION_ACTIVE, p11->C_FindObjectsInit(s, tmpl, 1));
    ASSERT_EQ(CKR_OK, p11->C_FindObjects(s, found, 2, &n));
    EXPECT_EQ(2u, n);
    ASSERT_EQ(CKR_OK, p11->C_FindObjects(s, found, 2, &n));
    EXPECT_EQ(1u, n);
    ASSERT_EQ(CKR_OK, p11->C_FindObjectsFinal(s));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjectsFinal(s));
}

TEST_F(ObjectsTest, HandlesStayTheSameAcrossSessionsAndRestartsOfTheLibrary) {
    auto t = makeToken("D5");
    auto s = open(t.slot);
    // The first object is destroyed before the restart, so its handle would be free to be given
    // out again if the library kept its count only in memory.
    auto a = createData(s, "a");
    auto b = createData(s, "b");
    auto session = createData(s, "gone with the session", false, false);
    ASSERT_EQ(CKR_OK, p11->C_DestroyObject(s, a));
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
    // C_Finalize ended the sessions, so the old session handle cannot be used any more. The slot
    // number still leads to the same token.
    s = open(t.slot);
    const CK_ULONG cls = CKO_DATA;
    // Only one of the three objects is left: the first was destroyed and the last belonged to a
    // session that is gone.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{b}, find(s, {attr(CKA_CLASS, cls)}));
    EXPECT_EQ(Bytes{'b'}, attribute(s, b, CKA_LABEL));
    EXPECT_NE(a, createData(s, "c"));  // a handle is never given out twice
    CK_RV rv;
    attribute(s, session, CKA_LABEL, &rv);
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, rv);
}

TEST_F(ObjectsTest, HardwareFeaturesTellTheModelAndFirmwareCheck) {
    tokenbus::TokenSpec other;
    other.supportedModel = false;
    other.firmwareCheck = tokenbus::FirmwareCheck::Missing;
    auto supported = makeToken("D6");
    auto unknown = makeToken("D7", other);
    const CK_ULONG hw = CKO_HW_FEATURE, model = CKH_VL_TOKEN_MODEL, check = CKH_VL_FIRMWARE_CHECK;
    // Each tuple holds the slot, the expected family and the number of firmware check objects. The
    // family value also serves as the expected revision, so the supported model gives 1 for both
    // and the unknown one 0. A token whose check is missing has no such object at all, rather than
    // one with a failed status.
    for (auto [slot, family, checks] : {std::tuple{supported.slot, 1, 1u}, std::tuple{unknown.slot, 0, 0u}}) {
        // A read-only session without a login is enough, as these objects describe the device and
        // are open to everyone.
        auto s = open(slot, false);
        auto models = find(s, {attr(CKA_CLASS, hw), attr(CKA_HW_FEATURE_TYPE, model)});
        ASSERT_EQ(1u, models.size());
        EXPECT_EQ(Bytes{static_cast<std::uint8_t>(family)}, attribute(s, models[0], CKA_VL_MODEL_FAMILY));
        EXPECT_EQ(static_cast<CK_ULONG>(family), ulongAttribute(s, models[0], CKA_VL_MODEL_REVISION));
        auto checkers = find(s, {attr(CKA_CLASS, hw), attr(CKA_HW_FEATURE_TYPE, check)});
        ASSERT_EQ(checks, checkers.size());
        // For the token without a check the search returned nothing, so there is no first element
        // to read.
        if (checks) {
            EXPECT_EQ(VL_FIRMWARE_CHECK_PASSED, ulongAttribute(s, checkers[0], CKA_VL_FIRMWARE_STATUS));
        }
        // The handle was just read from, yet it is refused for destruction: feature objects cannot
        // be removed. The session is read-only too, but that is not the reason given.
        EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(s, models[0]));
    }
}

}  // namespace
}  // namespace vlp11test
