// The token code's templates, factory PINs and vendor records, exactly as the
// token classes build them, given to the token module: every call they make
// in a token's preparation is accepted and answers what they rely on.
#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/tests/module_fixture.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"
#include "token/token_constants.h"
#include "token/token_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tokenconst::AttributeTemplate;
using Bytes = std::vector<unsigned char>;

// Cryptoki takes pointers to non-const data even for input. The result points into the string, so
// the string must outlive the call that uses it, and its length has to be passed separately.
CK_UTF8CHAR_PTR utf8(const std::string &s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(s.data())); }

// Takes the template by value, so the shared one stays unchanged. Only the attribute records are
// copied; the values they point to must stay alive as long as the result is used.
AttributeTemplate with(AttributeTemplate t, std::initializer_list<CK_ATTRIBUTE> more) {
    t.insert(t.end(), more);
    return t;
}

// Points into the given vector without copying it, so pass a named vector that lives until the
// Cryptoki call is done, not a temporary kept in a template.
CK_ATTRIBUTE bytesAttr(CK_ATTRIBUTE_TYPE type, const Bytes &v) {
    return {type, const_cast<unsigned char *>(v.data()), static_cast<CK_ULONG>(v.size())};
}

class TokenRecordsTest : public vlp11test::ModuleTest {
protected:
    // The reset comes before the PINs are read, so they are the factory ones whatever an earlier
    // test set. They are kept as members because the parameter structures hold pointers into them.
    void SetUp() override {
        tokensettings::reset();
        adminPin = tokensettings::defaultAdminPin();
        userPin = tokensettings::defaultUserPin();
        ModuleTest::SetUp();
    }

    // A token whose administrator PIN was changed from the factory one, as
    // tokens arrive from users; the workstation does not know its PINs.
    CK_SLOT_ID arrivedToken(const std::string &serial) {
        tokenbus::TokenSpec spec;
        spec.serial = serial;
        // Both PINs differ from the factory ones, so presenting a factory PIN to this token fails
        // and uses up its retries.
        spec.userPin = "31415926";
        spec.soPin = "27182818";
        spec.soPinChanged = true;
        spec.soRetries = 4;
        spec.restartDelayMs = 100;
        return bus->createToken(spec).slot;
    }

    // At most `max` handles, as the token classes ask for them.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE s, AttributeTemplate t, CK_ULONG max = 2) {
        // The vector gets its full size first because C_FindObjects writes handles straight into
        // it; the count it reports then cuts off the unused end. With the default of 2, a search
        // that should match one object also reveals a second one.
        std::vector<CK_OBJECT_HANDLE> out(max);
        CK_ULONG n = 0;
        EXPECT_EQ(CKR_OK, p11->C_FindObjectsInit(s, t.data(), static_cast<CK_ULONG>(t.size())));
        EXPECT_EQ(CKR_OK, p11->C_FindObjects(s, out.data(), max, &n));
        // A session can have only one search active, so without this call the next
        // C_FindObjectsInit on the session would fail.
        EXPECT_EQ(CKR_OK, p11->C_FindObjectsFinal(s));
        out.resize(n);
        return out;
    }
    Bytes value(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
        CK_RV rv = CKR_OK;
        // The return code is checked apart from the bytes, so an empty value that was read
        // correctly differs from a failed read.
        Bytes v = attribute(s, o, type, &rv);
        EXPECT_EQ(CKR_OK, rv);
        return v;
    }
    // The factory-PIN loop of formatting and blocking: the PIN is presented
    // until the token locks it; true when it was accepted at once.
    bool presentUntilLocked(CK_SESSION_HANDLE s, CK_USER_TYPE who, const std::string &pin) {
        CK_RV rv = login(s, who, pin);
        if (rv == CKR_OK) return true;
        // After the first login at most 19 more follow, so a token that never locks ends in a
        // failed check and not in an endless loop. The result is false in that case too; the lock
        // itself is checked here, not by the caller.
        int tries = 0;
        while (rv == CKR_PIN_INCORRECT && ++tries < 20) rv = login(s, who, pin);
        EXPECT_EQ(CKR_PIN_LOCKED, rv);
        return false;
    }
    // The result holds pointers to the PIN members and to the label, so the label must outlive its
    // use. A null label means that none is given. The minimum lengths equal those of the factory
    // PINs, which therefore just satisfy them.
    CK_VL_TOKEN_INIT_PARAMS initParams(bool blocked, const std::string *label) {
        // Zeroes the whole structure first, so a field that is not set below does not reach the
        // module with a random value.
        CK_VL_TOKEN_INIT_PARAMS p{};
        p.ulSizeofThisStructure = sizeof p;
        p.bAdminPinBlocked = blocked ? 1 : 0;
        p.pNewAdminPin = utf8(adminPin);
        p.ulNewAdminPinLen = adminPin.size();
        p.pNewUserPin = utf8(userPin);
        p.ulNewUserPinLen = userPin.size();
        p.ulPinPolicy = 3;
        p.ulMinAdminPinLen = adminPin.size();
        p.ulMinUserPinLen = userPin.size();
        p.ulMaxAdminRetryCount = 3;
        p.ulMaxUserRetryCount = 3;
        p.pTokenLabel = label ? utf8(*label) : nullptr;
        p.ulTokenLabelLen = label ? label->size() : 0;
        p.flags = 0;
        return p;
    }
    // Returns void because the ASSERT macros need it. A failed one leaves only this helper, and
    // the calling test goes on. Sessions opened before the restart must not be used after it, so
    // the caller opens a new one.
    void restart(CK_SLOT_ID slot) {
        CK_ATTRIBUTE pin{CKA_VL_ADMIN_PIN, utf8(adminPin), static_cast<CK_ULONG>(adminPin.size())};
        ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(slot, VL_SLOT_RESTART, &pin));
        ASSERT_TRUE(waitPresent(slot, true, 3000)) << "the token did not come back";
    }

    std::string adminPin, userPin;
};

// Follows the administrator token through its states: unknown PIN, locked PIN, formatted with
// factory PINs, then key pair and certificate written by the user role.
TEST_F(TokenRecordsTest, AdministratorTokenIsFormattedGivenItsKeyPairAndCertificate) {
    const CK_SLOT_ID slot = arrivedToken("0A0001");
    CK_SESSION_HANDLE s = open(slot);
    ASSERT_NE(0u, extendedInfo(slot).flags & 0x4);  // not the factory PIN: present it until it locks
    EXPECT_FALSE(presentUntilLocked(s, CKU_SO, adminPin));
    EXPECT_EQ(0u, extendedInfo(slot).ulAdminRetryCountLeft);
    // The standard C_InitToken refuses a token that has an open session, and the formatting here
    // likewise starts with none open.
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(s));

    const std::string label = tokenconst::kAdminTokenLabel;
    // The first argument tells the module that the administrator PIN is blocked, which the loop
    // above has just brought about.
    CK_VL_TOKEN_INIT_PARAMS params = initParams(true, &label);
    ASSERT_EQ(CKR_OK, ext->C_EX_InitToken(slot, utf8(adminPin), adminPin.size(), &params));
    auto info = extendedInfo(slot);
    EXPECT_EQ(0u, info.flags & 0x4);
    // The counter was 0 after the lock. Formatting brings it back to the maximum of 3 set in
    // initParams.
    EXPECT_EQ(3u, info.ulAdminRetryCountLeft);
    CK_TOKEN_INFO ti{};
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(slot, &ti));
    // Token labels are fixed-size fields filled up with blanks and have no terminating zero. Ten
    // characters cover the nine of the label and the first blank.
    EXPECT_EQ("RuvevInit ", std::string(reinterpret_cast<char *>(ti.label), 10));

    s = open(slot);
    // The token arrived with another user PIN, so this login shows that formatting replaced it.
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, userPin));
    CK_MECHANISM mechanism = tokenconst::keyPairGenerationMechanism();
    // Both halves get the same curve, set "A". It is appended here because the shared templates
    // leave the curve open.
    auto pubT = with(tokenconst::workstationPublicKeyTemplate(), {tokenconst::gost3410ParamsAttribute("A")});
    auto privT = with(tokenconst::workstationPrivateKeyTemplate(), {tokenconst::gost3410ParamsAttribute("A")});
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(CKR_OK, p11->C_GenerateKeyPair(s, &mechanism, pubT.data(), pubT.size(), privT.data(), privT.size(), &pub,
                                             &priv));
    // Searches with the plain template, without the curve, and must find just the new key.
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{pub}, find(s, tokenconst::workstationPublicKeyTemplate()));
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{priv}, find(s, tokenconst::workstationPrivateKeyTemplate()));
    // What the engine reads to make its key: type, digest and curve parameters, the public point.
    EXPECT_EQ(Bytes(tokenconst::gostR3411_2012_256Params()), value(s, priv, CKA_GOSTR3411_PARAMS));
    // The length of the DER object identifier for set "A": 2 + 7 bytes.
    EXPECT_EQ(9u, value(s, pub, CKA_GOSTR3410_PARAMS).size());
    // The public point of a 256-bit curve has two coordinates of 32 bytes each.
    EXPECT_EQ(64u, value(s, pub, CKA_VALUE).size());

    // Well-formed DER, a SEQUENCE holding the INTEGER 7. The other test varies the last byte to
    // tell its objects apart.
    const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x07};
    auto certT = with(tokenconst::workstationCertificateTemplate(), {bytesAttr(CKA_VALUE, der)});
    // The template includes the value, so this asks whether this very certificate is already
    // stored, before it is written.
    EXPECT_TRUE(find(s, certT, 1).empty());
    CK_OBJECT_HANDLE cert = 0;
    ASSERT_EQ(CKR_OK, p11->C_CreateObject(s, certT.data(), certT.size(), &cert));
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{cert}, find(s, tokenconst::workstationCertificateTemplate()));
    EXPECT_EQ(der, value(s, cert, CKA_VALUE));
    EXPECT_EQ(CKR_OK, p11->C_Logout(s));
}

// The order of the steps matters. Formatting makes the factory PINs valid again, the officer and
// the user then write their objects with them, and blocking comes last because no role can log in
// after it.
TEST_F(TokenRecordsTest, UserTokenGoesThroughEveryStepOfItsPreparation) {
    const CK_SLOT_ID slot = arrivedToken("0B0002");
    CK_SESSION_HANDLE s = open(slot);
    EXPECT_FALSE(presentUntilLocked(s, CKU_SO, adminPin));

    // Formatting with two PIN profiles; the locked administrator PIN is not passed.
    CK_VL_TOKEN_INIT_PARAMS params = initParams(true, nullptr);
    // The 6s and 12s in the profiles below match the lengths of these strings, so change them
    // together.
    const std::string pins[2] = {"590781", "000000"}, puks[2] = {"123456789012", "999999999999"};
    CK_VL_PIN_PROFILE profiles[2];
    for (CK_ULONG i = 0; i < 2; ++i)
        profiles[i] = {i + 1, utf8(pins[i]), 6, 6, 3, utf8(puks[i]), 12, 12, 3};
    CK_VL_FORMAT_PROFILES format{nullptr, 0, &params, profiles, 2};
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(s));
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(slot, VL_SLOT_FORMAT_PROFILES, &format));
    // Starts at zero, so the 2 checked below must have come from the module.
    CK_VL_PROFILES_COUNT count{0, 0};
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(slot, VL_SLOT_PROFILES_COUNT, &count));
    EXPECT_EQ(2u, count.ulProfilesCount);

    // Trusted roots, written by the security officer with the factory PIN.
    s = open(slot);
    const Bytes rootDer = {0x30, 0x03, 0x02, 0x01, 0x01}, otherRootDer = {0x30, 0x03, 0x02, 0x01, 0x02};
    // Holds the templates while the entries below point into their storage. Adding an attribute to
    // one of them after that could move its storage and leave the entry pointing at freed memory.
    std::vector<AttributeTemplate> rootT = {with(tokenconst::trustedRootTemplate(), {bytesAttr(CKA_VALUE, rootDer)}),
                                            with(tokenconst::trustedRootTemplate(), {bytesAttr(CKA_VALUE, otherRootDer)})};
    CK_VL_CERTIFICATE_ENTRY entries[2] = {{rootT[0].data(), rootT[0].size()}, {rootT[1].data(), rootT[1].size()}};
    CK_VL_TRUSTED_ROOTS roots{0, 16, 4, entries, 2};
    CK_VL_TRIPLE limits{0, 0x20, 0xE000}, timing{0, 1000, 100}, policy{0, 1500, 660};
    CK_ULONG reserve = 500;
    // The request is a chain of pointers: storage, this list, the roots, their entries, the
    // templates and finally the DER bytes. Each link is a local variable that lives until the call
    // returns. Every length is the size of the structure pointed to, not of the pointer.
    CK_ATTRIBUTE storageList[5] = {{CKA_VL_TRUSTED_ROOTS, &roots, sizeof roots},
                                   {CKA_VL_STORAGE_LIMITS, &limits, sizeof limits},
                                   {CKA_VL_STORAGE_TIMING, &timing, sizeof timing},
                                   {CKA_VL_STORAGE_POLICY, &policy, sizeof policy},
                                   {CKA_VL_STORAGE_RESERVE, &reserve, sizeof reserve}};
    CK_VL_TRUSTED_STORAGE storage{storageList, 5};
    // This PIN was locked at the start of the test; it works here because formatting has set it
    // anew.
    ASSERT_EQ(CKR_OK, login(s, CKU_SO, adminPin));
    ASSERT_EQ(CKR_OK, ext->C_EX_TokenManage(s, VL_TOKEN_WRITE_TRUSTED_ROOTS, &storage));
    // Cryptoki does not let the user log in while the officer is logged in, so each change of role
    // starts with a logout.
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));
    ASSERT_EQ(CKR_OK, p11->C_CloseSession(s));

    restart(slot);
    s = open(slot);
    // No one has logged in since the restart, so the feature objects must be visible without a
    // PIN.
    auto checks = find(s, tokenconst::firmwareCheckFeatureTemplate());
    ASSERT_EQ(1u, checks.size());
    // Starts at 0, so the 1 expected below has to be written by the token.
    CK_ULONG status = 0;
    CK_ATTRIBUTE statusAttr{CKA_VL_FIRMWARE_STATUS, &status, sizeof status};
    ASSERT_EQ(CKR_OK, p11->C_GetAttributeValue(s, checks[0], &statusAttr, 1));
    EXPECT_EQ(1u, status);
    auto models = find(s, tokenconst::tokenModelFeatureTemplate());
    ASSERT_EQ(1u, models.size());
    CK_BBOOL family = 0;
    CK_ULONG revision = 0;
    // The family is a CK_BBOOL of one byte and the revision a CK_ULONG. Each length must fit its
    // own variable, since the token writes through these pointers.
    CK_ATTRIBUTE model[2] = {{CKA_VL_MODEL_FAMILY, &family, 1}, {CKA_VL_MODEL_REVISION, &revision, sizeof revision}};
    ASSERT_EQ(CKR_OK, p11->C_GetAttributeValue(s, models[0], model, 2));
    EXPECT_EQ(1, family);
    EXPECT_EQ(1u, revision);

    // A key pair of each kind with the user templates, then the objects written beside them.
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, userPin));
    // Keeps both identifiers beyond the loop, because the user certificate written later needs the
    // first one.
    std::vector<Bytes> ids;
    for (auto kind : {tokenconst::PrimaryTlsConnection, tokenconst::Transport}) {
        // Time and draws are the same for both kinds, so the identifiers differ only in their
        // first byte, the kind. The eleven drawn bytes are all 0x34, the low byte of 0x1234.
        ids.push_back(tokenconst::userKeyIdentifier(kind, 1712134000, [] { return 0x1234u; }));
        const std::string pubLabel = kind == tokenconst::Transport ? tokenconst::kPublicKeyTransportLabel
                                                                   : tokenconst::kPublicKeyPrimaryLabel;
        const std::string privLabel = kind == tokenconst::Transport ? tokenconst::kPrivateKeyTransportLabel
                                                                    : tokenconst::kPrivateKeyPrimaryLabel;
        // The empty parameter set name selects the default curve, the same as "B".
        auto pubT = with(tokenconst::userPublicKeyTemplate(),
                         {bytesAttr(CKA_ID, ids.back()), tokenconst::gost3410ParamsAttribute(""),
                          {CKA_LABEL, const_cast<char *>(pubLabel.data()), static_cast<CK_ULONG>(pubLabel.size())}});
        auto privT = with(tokenconst::userPrivateKeyTemplate(),
                          {bytesAttr(CKA_ID, ids.back()), tokenconst::gost3410ParamsAttribute(""),
                           {CKA_LABEL, const_cast<char *>(privLabel.data()), static_cast<CK_ULONG>(privLabel.size())}});
        CK_MECHANISM mechanism = tokenconst::keyPairGenerationMechanism();
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        ASSERT_EQ(CKR_OK, p11->C_GenerateKeyPair(s, &mechanism, pubT.data(), pubT.size(), privT.data(), privT.size(),
                                                 &pub, &priv));
        // Searches with the whole template, identifier and label included. In the second round the
        // first key is already on the token and must not match.
        EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{priv}, find(s, privT));
    }
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));

    // Certificates, a CRL tied to its trusted root and the business-system list: bank objects
    // carry marks only the security officer may set, so the token code writes them logged in
    // as the officer with the factory PIN, which still works until the PINs are blocked.
    ASSERT_EQ(CKR_OK, login(s, CKU_SO, adminPin));
    const Bytes userCert = {0x30, 0x03, 0x02, 0x01, 0x10}, caCert = {0x30, 0x03, 0x02, 0x01, 0x11};
    const Bytes crl = {0x30, 0x03, 0x02, 0x01, 0x12}, list = {'c', 'm', 's'}, noChain;
    CK_OBJECT_HANDLE h = 0;
    // Carries the identifier of the primary TLS key pair, which links the certificate to its
    // private key.
    auto userCertT = with(tokenconst::userCertificateTemplate(), {bytesAttr(CKA_VALUE, userCert), bytesAttr(CKA_ID, ids[0])});
    EXPECT_EQ(CKR_OK, p11->C_CreateObject(s, userCertT.data(), userCertT.size(), &h));
    auto caT = with(tokenconst::caCertificateTemplate(), {bytesAttr(CKA_VALUE, caCert)});
    EXPECT_EQ(CKR_OK, p11->C_CreateObject(s, caT.data(), caT.size(), &h));
    // The two roots differ only in their value, so the value picks out the second one.
    auto rootHandles = find(s, with(tokenconst::trustedRootTemplate(), {bytesAttr(CKA_VALUE, otherRootDer)}), 1);
    ASSERT_EQ(1u, rootHandles.size());
    // The attribute takes the address of the handle, so it is copied into a variable that outlives
    // the template.
    CK_ULONG rootHandle = rootHandles[0];
    auto crlT = with(tokenconst::crlObjectTemplate(), {bytesAttr(CKA_VALUE, crl),
                                                       {CKA_VL_ROOT_HANDLE, &rootHandle, sizeof rootHandle},
                                                       {CKA_VL_CHAIN, nullptr, 0}});
    CK_OBJECT_HANDLE crlHandle = 0;
    EXPECT_EQ(CKR_OK, p11->C_CreateObject(s, crlT.data(), crlT.size(), &crlHandle));
    // The chain was given as a null pointer with length 0. It must read back as an empty value
    // with a successful return code, not as a missing attribute.
    EXPECT_EQ(Bytes(), value(s, crlHandle, CKA_VL_CHAIN));
    auto listT = with(tokenconst::businessSystemListTemplate(), {bytesAttr(CKA_VALUE, list)});
    EXPECT_EQ(CKR_OK, p11->C_CreateObject(s, listT.data(), listT.size(), &h));
    // The CA certificate is stored as well, so a count of 1 also shows that the user template does
    // not match it.
    EXPECT_EQ(1u, find(s, tokenconst::userCertificateTemplate()).size());
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));

    // Without the officer the same templates are refused, so a search for trusted roots or
    // bank objects finds only what the preparation wrote.
    const Bytes planted = {0x30, 0x03, 0x02, 0x01, 0x66};
    // Nobody is logged in at this point. The loop takes the addresses of the shared templates, and
    // each pass extends its own copy.
    for (const AttributeTemplate *t : {&tokenconst::trustedRootTemplate(), &tokenconst::caCertificateTemplate(),
                                       &tokenconst::userCertificateTemplate(), &tokenconst::crlObjectTemplate(),
                                       &tokenconst::businessSystemListTemplate()}) {
        auto plantT = with(*t, {bytesAttr(CKA_VALUE, planted)});
        EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, p11->C_CreateObject(s, plantT.data(), plantT.size(), &h));
    }
    // Asks for up to 4, more than the 2 expected, so that a root that slipped in would show in the
    // count.
    EXPECT_EQ(2u, find(s, tokenconst::trustedRootTemplate(), 4).size());

    // Last, the factory PINs are blocked: neither role accepts the other's PIN, and both lock.
    EXPECT_FALSE(presentUntilLocked(s, CKU_USER, adminPin));
    EXPECT_FALSE(presentUntilLocked(s, CKU_SO, userPin));
    // Now the right PINs are tried: a locked role must refuse even these, otherwise the factory
    // PINs would still open the token.
    EXPECT_EQ(CKR_PIN_LOCKED, login(s, CKU_USER, userPin));
    EXPECT_EQ(CKR_PIN_LOCKED, login(s, CKU_SO, adminPin));
}

}  // namespace
