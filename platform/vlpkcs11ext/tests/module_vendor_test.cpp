// The vendor functions: extended information, formatting with and without
// profiles, firmware and its check, restart, trusted roots, failure injection.
#include "module_fixture.h"

#include <cstring>
#include <thread>

namespace vlp11test {
namespace {

// Both PINs are eight characters long, and InitParams writes that 8 as a literal length. Changing
// either string to another length means changing the lengths there too.
const std::string kNewSo = "11223344", kNewUser = "55667788";

// Keeps the label's text next to the record that points into it. A copy of an InitParams would
// still point at the label of the object it was copied from, so build it in place and hand it on
// by reference, as the tests do.
struct InitParams {
    std::string label;
    CK_VL_TOKEN_INIT_PARAMS rec{};
    InitParams(bool blocked, std::string lbl = {}) : label(std::move(lbl)) {
        rec.ulSizeofThisStructure = sizeof rec;
        rec.bAdminPinBlocked = blocked;
        rec.pNewAdminPin = (CK_UTF8CHAR_PTR)kNewSo.data();
        rec.ulNewAdminPinLen = 8;
        rec.pNewUserPin = (CK_UTF8CHAR_PTR)kNewUser.data();
        rec.ulNewUserPinLen = 8;
        rec.ulPinPolicy = 3;
        rec.ulMinAdminPinLen = 8;
        rec.ulMinUserPinLen = 8;
        rec.ulMaxAdminRetryCount = 3;
        rec.ulMaxUserRetryCount = 3;
        // Without a label the record carries a null pointer and length 0, not a pointer to an
        // empty string.
        rec.pTokenLabel = label.empty() ? nullptr : (CK_UTF8CHAR_PTR)label.data();
        rec.ulTokenLabelLen = label.size();
    }
};

// Builds 369 + 16 = 385 bytes of filler and then sets bytes 4 and 5. With version 1 the token
// takes the image; with version 2, or with only 100 bytes, writing gives CKR_DATA_INVALID.
Bytes firmwareImage(std::uint8_t version = 1) {
    Bytes image(369 + 16, 0x5A);
    image[4] = 0;
    image[5] = version;
    return image;
}

class VendorTest : public ModuleTest {
protected:
    CK_RV initToken(CK_SLOT_ID slot, const std::string &pin, InitParams &p) {
        return ext->C_EX_InitToken(slot, (CK_UTF8CHAR_PTR)pin.data(), pin.size(), &p.rec);
    }
    CK_RV restart(CK_SLOT_ID slot, const std::string &pin) {
        // The PIN travels as the value of a single attribute whose pointer is not const, hence the
        // cast.
        CK_ATTRIBUTE a{CKA_VL_ADMIN_PIN, const_cast<char *>(pin.data()), pin.size()};
        return ext->C_EX_SlotManage(slot, VL_SLOT_RESTART, &a);
    }
    // The image is taken by value because the record needs a writable pointer. That pointer is
    // good only until this call returns.
    CK_RV writeFirmware(CK_SLOT_ID slot, Bytes image) {
        CK_VL_FIRMWARE_IMAGE rec{image.data(), image.size()};
        return ext->C_EX_SlotManage(slot, VL_SLOT_WRITE_FIRMWARE, &rec);
    }
    // Reads the verdict from the token's firmware-check feature object, through a session of its
    // own that it closes again, so it can be called at any point of a test without leaving a
    // session behind. It returns 99 unless exactly one such object is found; the Missing case
    // below expects that same 99.
    CK_ULONG firmwareStatus(CK_SLOT_ID slot) {
        auto s = open(slot, false);
        const CK_ULONG hw = CKO_HW_FEATURE, check = CKH_VL_FIRMWARE_CHECK;
        auto h = find(s, {attr(CKA_CLASS, hw), attr(CKA_HW_FEATURE_TYPE, check)});
        CK_ULONG v = 99;
        if (h.size() == 1) v = ulongAttribute(s, h[0], CKA_VL_FIRMWARE_STATUS);
        p11->C_CloseSession(s);
        return v;
    }
};

TEST_F(VendorTest, ExtendedInfoChecksItsSizeAndReportsAdministratorPinState) {
    tokenbus::TokenSpec changed;
    changed.soPinChanged = true;
    auto plain = makeToken("E1");
    auto other = makeToken("E2", changed);
    CK_VL_TOKEN_INFO_EXTENDED info{};
    info.ulSizeofThisStructure = 164;  // the 32-bit record's size is not ours
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ext->C_EX_GetTokenInfoExtended(plain.slot, &info));

    // Views the record as an array of CK_ULONG, so that the VL_WORD_ indexes are tested against
    // what the module really fills in, apart from the named fields that other tests read.
    auto words = [](const CK_VL_TOKEN_INFO_EXTENDED &i) { return reinterpret_cast<const CK_ULONG *>(&i); };
    auto a = extendedInfo(plain.slot), b = extendedInfo(other.slot);
    EXPECT_EQ(0u, words(a)[VL_WORD_INFO_FLAGS] & VL_TOKEN_FLAG_ADMIN_PIN_CHANGED);
    EXPECT_EQ(VL_TOKEN_FLAG_ADMIN_PIN_CHANGED, words(b)[VL_WORD_INFO_FLAGS] & VL_TOKEN_FLAG_ADMIN_PIN_CHANGED);
    EXPECT_EQ(3u, words(a)[VL_WORD_INFO_ADMIN_RETRIES]);
}

TEST_F(VendorTest, FormattingWipesObjectsAndSetsPinsLabelAndSessionsGo) {
    auto t = makeToken("E3");
    auto s = open(t.slot);
    createData(s, "old");
    InitParams p(false, "RuvevInit");
    // A wrong PIN costs a try, 3 down to 2. The good format further down must bring the count back
    // to 3, which the last line of the test checks.
    EXPECT_EQ(CKR_PIN_INCORRECT, initToken(t.slot, "00000000", p));
    EXPECT_EQ(2u, extendedInfo(t.slot).ulAdminRetryCountLeft);
    // The PIN is right this time, so only the wrong record size can be the cause of the refusal.
    // The true size is put back before the real format.
    p.rec.ulSizeofThisStructure = 56;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, initToken(t.slot, kSoPin, p));
    p.rec.ulSizeofThisStructure = sizeof p.rec;

    ASSERT_EQ(CKR_OK, initToken(t.slot, kSoPin, p));
    CK_SESSION_INFO si{};
    // The session opened before the format is dead, so a new one is needed to look at the token.
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(s, &si));
    s = open(t.slot);
    const CK_ULONG data = CKO_DATA;
    EXPECT_TRUE(find(s, {attr(CKA_CLASS, data)}).empty());
    CK_TOKEN_INFO ti{};
    ASSERT_EQ(CKR_OK, p11->C_GetTokenInfo(t.slot, &ti));
    // Token labels are padded with blanks and have no terminating zero. Ten bytes cover the nine
    // letters and the first blank, which shows that the label ends there.
    EXPECT_EQ(0, std::memcmp(ti.label, "RuvevInit ", 10));
    EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_USER, kUserPin));
    EXPECT_EQ(CKR_OK, login(s, CKU_USER, kNewUser));
    EXPECT_EQ(3u, extendedInfo(t.slot).ulAdminRetryCountLeft);
}

TEST_F(VendorTest, ALockedAdministratorPinFormatsOnlyWhenTheCallerSaysSo) {
    tokenbus::TokenSpec spec;
    spec.soPinChanged = true;
    auto t = makeToken("E4", spec);
    auto s = open(t.slot);
    // Present the factory PIN until the token locks it, as the workstation does.
    CK_RV rv;
    // Counts only the answers CKR_PIN_INCORRECT. Of three wrong logins the first two give it and
    // the third gives CKR_PIN_LOCKED, which ends the loop, so tries is 2 and not 3.
    int tries = 0;
    while ((rv = login(s, CKU_SO, "00000000")) == CKR_PIN_INCORRECT) ++tries;
    EXPECT_EQ(CKR_PIN_LOCKED, rv);
    EXPECT_EQ(2, tries);
    EXPECT_EQ(0u, extendedInfo(t.slot).ulAdminRetryCountLeft);

    // The two records differ only in the blocked flag. Once the PIN is locked, even the right one
    // is refused without the flag.
    InitParams notBlocked(false), blocked(true);
    EXPECT_EQ(CKR_PIN_LOCKED, initToken(t.slot, kSoPin, notBlocked));
    ASSERT_EQ(CKR_OK, initToken(t.slot, kSoPin, blocked));
    auto info = extendedInfo(t.slot);
    EXPECT_EQ(3u, info.ulAdminRetryCountLeft);
    // The token was made with its administrator PIN marked as changed, so a clear bit here comes
    // from the format.
    EXPECT_EQ(0u, info.flags & VL_TOKEN_FLAG_ADMIN_PIN_CHANGED);
}

TEST_F(VendorTest, ProfileFormattingStoresProfilesAndCountsThem) {
    auto t = makeToken("E5");
    InitParams init(false);
    // The profiles hold bare pointers into these strings, with their lengths 6 and 12 written out,
    // so the strings must outlive every call that uses rec.
    std::string pins[2] = {"123456", "654321"}, puks[2] = {"111111111111", "222222222222"};
    CK_VL_PIN_PROFILE profiles[2];
    for (int i = 0; i < 2; ++i)
        profiles[i] = {CK_ULONG(i + 1), (CK_UTF8CHAR_PTR)pins[i].data(), 6, 6, 3, (CK_UTF8CHAR_PTR)puks[i].data(), 12, 12, 3};
    CK_VL_FORMAT_PROFILES rec{(CK_UTF8CHAR_PTR)kSoPin.data(), 8, &init.rec, profiles, 2};
    // Starts at 99 so that the 0 expected from the first query must have been written by the
    // module.
    CK_VL_PROFILES_COUNT count{0, 99};

    // Only two profiles stand behind the pointer, so the module has to refuse on the count alone,
    // before it reads any further entry.
    rec.ulProfilesCount = VL_MAX_PROFILES + 1;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ext->C_EX_SlotManage(t.slot, VL_SLOT_FORMAT_PROFILES, &rec));
    rec.ulProfilesCount = 2;
    // Numbers 1 and 5 are refused, while 1 and 2 are accepted below.
    profiles[1].ulProfileNumber = 5;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ext->C_EX_SlotManage(t.slot, VL_SLOT_FORMAT_PROFILES, &rec));
    profiles[1].ulProfileNumber = 2;

    // Still 0: neither of the refused formats stored a profile.
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_PROFILES_COUNT, &count));
    EXPECT_EQ(0u, count.ulProfilesCount);
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_FORMAT_PROFILES, &rec));
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_PROFILES_COUNT, &count));
    EXPECT_EQ(2u, count.ulProfilesCount);
    auto s = open(t.slot);
    EXPECT_EQ(CKR_OK, login(s, CKU_USER, kNewUser));
    // Without this logout the officer's login below would fail because the user is logged in. That
    // is not CKR_PIN_INCORRECT, so the loop would end at once with the PIN not locked.
    ASSERT_EQ(CKR_OK, p11->C_Logout(s));

    // A locked administrator PIN: no PIN is passed and the blocked flag is set.
    while (login(s, CKU_SO, "00000000") == CKR_PIN_INCORRECT) {
    }
    InitParams blocked(true);
    // A format with no profiles also removes the two stored earlier, so the count falls from 2 to
    // 0.
    CK_VL_FORMAT_PROFILES again{nullptr, 0, &blocked.rec, nullptr, 0};
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_FORMAT_PROFILES, &again));
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_PROFILES_COUNT, &count));
    EXPECT_EQ(0u, count.ulProfilesCount);
}

TEST_F(VendorTest, RestartNeedsTheAdministratorPinAndTheTokenComesBackWithoutSessions) {
    auto t = makeToken("E6");
    auto s = open(t.slot);
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    EXPECT_EQ(CKR_PIN_INCORRECT, restart(t.slot, "00000000"));
    CK_ATTRIBUTE wrongType{CKA_LABEL, nullptr, 0};
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ext->C_EX_SlotManage(t.slot, VL_SLOT_RESTART, &wrongType));

    ASSERT_EQ(CKR_OK, restart(t.slot, kSoPin));
    CK_TOKEN_INFO ti{};
    // Looks while the token is still away, so this must come straight after the restart and before
    // waitPresent.
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, p11->C_GetTokenInfo(t.slot, &ti));
    CK_SESSION_INFO si{};
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(s, &si));
    ASSERT_TRUE(waitPresent(t.slot));
    s = open(t.slot);
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(s, &si));
    // The user was logged in before the restart; the public state shows that the login did not
    // survive it.
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, si.state);
}

TEST_F(VendorTest, FirmwareIsCheckedByTheTokenAfterTheRestart) {
    struct Case {
        tokenbus::FirmwareCheck check;
        CK_ULONG verdict;
    } cases[] = {
        {tokenbus::FirmwareCheck::Pass, VL_FIRMWARE_CHECK_PASSED},
        {tokenbus::FirmwareCheck::Fail, VL_FIRMWARE_CHECK_FAILED},
        {tokenbus::FirmwareCheck::Never, VL_FIRMWARE_CHECK_RUNNING},
        {tokenbus::FirmwareCheck::Verify, VL_FIRMWARE_CHECK_FAILED},  // no verification key: nothing verifies
        {tokenbus::FirmwareCheck::Missing, 99},                        // no feature object at all
    };
    // Each case makes another token on the same bus, so the number gives each its own serial: F0,
    // F1 and so on.
    int n = 0;
    for (const auto &c : cases) {
        tokenbus::TokenSpec spec;
        spec.firmwareCheck = c.check;
        // The check must last long enough to be seen running once the token is back, and must be
        // over after the 900 ms sleep below. Change the two times together and keep the sleep the
        // longer one.
        spec.firmwareCheckDelayMs = 800;
        spec.restartDelayMs = 50;
        auto t = makeToken("F" + std::to_string(n++), spec);
        EXPECT_EQ(CKR_DATA_INVALID, writeFirmware(t.slot, firmwareImage(2)));
        EXPECT_EQ(CKR_DATA_INVALID, writeFirmware(t.slot, Bytes(100, 0)));
        ASSERT_EQ(CKR_OK, writeFirmware(t.slot, firmwareImage()));
        ASSERT_EQ(CKR_OK, restart(t.slot, kSoPin));
        ASSERT_TRUE(waitPresent(t.slot));
        // With no feature object there is no running state to see, so the Missing case is looked
        // at only after the sleep.
        if (c.verdict != 99) {
            EXPECT_EQ(VL_FIRMWARE_CHECK_RUNNING, firmwareStatus(t.slot));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        EXPECT_EQ(c.verdict, firmwareStatus(t.slot)) << tokenbus::firmwareCheckName(c.check);
    }
}

// A token that loses power boots and checks its new firmware whichever way
// it comes back: plugged in again, as an operator reconnects it by hand.
TEST_F(VendorTest, FirmwareIsCheckedByTheTokenWhenItIsPluggedInAgain) {
    // There is no Pass case, as the status already reads passed before the token is unplugged and
    // a new pass would look the same.
    struct Case {
        tokenbus::FirmwareCheck check;
        CK_ULONG verdict;
    } cases[] = {
        {tokenbus::FirmwareCheck::Fail, VL_FIRMWARE_CHECK_FAILED},
        {tokenbus::FirmwareCheck::Never, VL_FIRMWARE_CHECK_RUNNING},
        {tokenbus::FirmwareCheck::Verify, VL_FIRMWARE_CHECK_FAILED},  // no verification key: nothing verifies
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(tokenbus::firmwareCheckName(c.check));
        tokenbus::TokenSpec spec;
        spec.firmwareCheck = c.check;
        auto t = makeToken("F" + std::to_string(n++), spec);
        ASSERT_EQ(CKR_OK, writeFirmware(t.slot, firmwareImage()));
        EXPECT_EQ(VL_FIRMWARE_CHECK_PASSED, firmwareStatus(t.slot));  // the running firmware's last verdict
        bus->unplug(t.serial);
        bus->plug(t.serial);
        EXPECT_EQ(c.verdict, firmwareStatus(t.slot));
        // Plugged in once more with no new image, it keeps that verdict.
        bus->unplug(t.serial);
        bus->plug(t.serial);
        EXPECT_EQ(c.verdict, firmwareStatus(t.slot));
    }
}

TEST_F(VendorTest, VerificationKeyAnswersSizeQueriesThenValues) {
    tokenbus::TokenSpec spec;
    spec.verificationKeyParams = kCryptoProA;
    spec.verificationKeyValue = Bytes(64, 0x42);
    auto t = makeToken("E7", spec);
    // Null pointers ask for lengths only. The second call uses the same array, now pointing at
    // buffers of the lengths returned, 9 and 64 bytes.
    CK_ATTRIBUTE a[2] = {{CKA_GOSTR3410_PARAMS, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
    CK_VL_ATTRIBUTE_LIST list{1, a, 2};
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_VERIFICATION_KEY, &list));
    EXPECT_EQ(9u, a[0].ulValueLen);
    EXPECT_EQ(64u, a[1].ulValueLen);
    Bytes params(a[0].ulValueLen), value(a[1].ulValueLen);
    a[0].pValue = params.data();
    a[1].pValue = value.data();
    ASSERT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_VERIFICATION_KEY, &list));
    EXPECT_EQ(spec.verificationKeyParams, params);
    EXPECT_EQ(spec.verificationKeyValue, value);
    // The buffers are still good, so the key number alone causes the refusal.
    list.ulKeyNumber = 2;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ext->C_EX_SlotManage(t.slot, VL_SLOT_VERIFICATION_KEY, &list));
}

TEST_F(VendorTest, TrustedRootsNeedTheOfficerAndReplaceTheStorage) {
    auto t = makeToken("E8");
    auto s = open(t.slot);
    const CK_ULONG cert = CKO_CERTIFICATE, x509 = CKC_X_509, category = 2;
    std::string roots[2] = {"root-one-der", "root-two-der"};
    std::vector<CK_ATTRIBUTE> tmpl[2];
    CK_VL_CERTIFICATE_ENTRY entries[2];
    for (int i = 0; i < 2; ++i) {
        tmpl[i] = {attr(CKA_CLASS, cert), attr(CKA_TOKEN, kTrue), attr(CKA_TRUSTED, kTrue),
                   attr(CKA_CERTIFICATE_TYPE, x509), attr(CKA_CERTIFICATE_CATEGORY, category),
                   attr(CKA_VL_BANK_OBJECT, kTrue), attr(CKA_VL_TRUSTED_STORAGE, kTrue), attr(CKA_MODIFIABLE, kFalse),
                   attr(CKA_VL_VENDOR_OBJECT, kTrue), attr(CKA_VALUE, roots[i])};
        // Points into the vector's storage, so the template must not grow after this.
        entries[i] = {tmpl[i].data(), static_cast<CK_ULONG>(tmpl[i].size())};
    }
    // The records are nested by pointer: storage to storageAttrs, to this list, to entries, to the
    // templates. A later change to the list's count therefore reaches the module without anything
    // being rebuilt.
    CK_VL_TRUSTED_ROOTS list{0, 16, 4, entries, 2};
    CK_VL_TRIPLE limits{0, 0x20, 0xE000}, timing{0, 1000, 100}, policy{0, 1500, 660};
    CK_ULONG reserve = 500;
    CK_ATTRIBUTE storageAttrs[] = {{CKA_VL_TRUSTED_ROOTS, &list, sizeof list},
                                   {CKA_VL_STORAGE_LIMITS, &limits, sizeof limits},
                                   {CKA_VL_STORAGE_TIMING, &timing, sizeof timing},
                                   {CKA_VL_STORAGE_POLICY, &policy, sizeof policy},
                                   {CKA_VL_STORAGE_RESERVE, &reserve, sizeof reserve}};
    CK_VL_TRUSTED_STORAGE storage{storageAttrs, 5};

    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, ext->C_EX_TokenManage(s, VL_TOKEN_WRITE_TRUSTED_ROOTS, &storage));
    ASSERT_EQ(CKR_OK, login(s, CKU_SO, kSoPin));
    ASSERT_EQ(CKR_OK, ext->C_EX_TokenManage(s, VL_TOKEN_WRITE_TRUSTED_ROOTS, &storage));
    list.ulEntriesCount = 1;  // writing again replaces, never adds
    ASSERT_EQ(CKR_OK, ext->C_EX_TokenManage(s, VL_TOKEN_WRITE_TRUSTED_ROOTS, &storage));
    auto found = find(s, {attr(CKA_CLASS, cert), attr(CKA_TRUSTED, kTrue), attr(CKA_VL_TRUSTED_STORAGE, kTrue)});
    // Two roots were written and then one. Adding would have left three; a single one, equal to
    // the first root, shows replacement.
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(Bytes(roots[0].begin(), roots[0].end()), attribute(s, found[0], CKA_VALUE));

    // Entry 1 holds the storage limits, and its length no longer matches the record.
    storageAttrs[1].ulValueLen = 8;
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, ext->C_EX_TokenManage(s, VL_TOKEN_WRITE_TRUSTED_ROOTS, &storage));
    // The short length is still in place, yet the answer differs: the unknown mode is refused
    // before the attributes are judged.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, ext->C_EX_TokenManage(s, 130, &storage));
}

TEST_F(VendorTest, InjectedFailuresHitTheNamedFunctionAndMode) {
    auto t = makeToken("E9");
    // The last number says how often the failure strikes: 1 is used up by one matching call, while
    // -1 goes on, as the two random calls at the end show. A mode of -1 is given for functions
    // that have none.
    bus->addFailure({"E9", "C_EX_SlotManage", VL_SLOT_WRITE_FIRMWARE, CKR_DEVICE_ERROR, 1});
    bus->addFailure({"E9", "C_Login", -1, CKR_FUNCTION_FAILED, 1});
    bus->addFailure({"", "C_GenerateRandom", -1, 0x1F, -1});
    CK_VL_PROFILES_COUNT count{};
    EXPECT_EQ(CKR_OK, ext->C_EX_SlotManage(t.slot, VL_SLOT_PROFILES_COUNT, &count));  // another mode
    EXPECT_EQ(CKR_DEVICE_ERROR, writeFirmware(t.slot, firmwareImage()));
    EXPECT_EQ(CKR_OK, writeFirmware(t.slot, firmwareImage()));  // used up
    auto s = open(t.slot);
    EXPECT_EQ(CKR_FUNCTION_FAILED, login(s, CKU_USER, kUserPin));
    EXPECT_EQ(3u, extendedInfo(t.slot).ulUserRetryCountLeft);  // an injected failure costs no try
    EXPECT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    std::uint8_t buf[8];
    for (int i = 0; i < 2; ++i) EXPECT_EQ(0x1Fu, p11->C_GenerateRandom(s, buf, sizeof buf));
}

}  // namespace
}  // namespace vlp11test
