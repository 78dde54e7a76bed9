/*
 * Prepares a user token through vendor calls: formats it with freshly drawn PINs and PUKs, writes
 * the trusted roots and locks the factory PINs. Formatting gives up the current session, and later
 * steps work in the one opened at its end. The roots are written under a security officer login
 * with the factory administrator PIN, so blockDefaultPins has to come last: once that role is
 * locked, the login fails.
 */
#include "token/classes/user_token.h"

#include "services/action_log.h"
#include "token/classes/pin_digits.h"
#include "token/classes/token_login.h"
#include "token/classes/vendor_records.h"
#include "token/exceptions.h"
#include "token/pem_der.h"
#include "token/pkcs11_module.h"
#include "token/scope_guard.h"
#include "token/token_settings.h"

#include <openssl/crypto.h>

#include <stdexcept>

namespace {

constexpr size_t kPinDigits = 6;
constexpr size_t kPukDigits = 12;
constexpr CK_ULONG kProfileAttempts = 3;

// What the trusted storage keeps beside the roots, as the token family
// expects it.
constexpr CK_ULONG kRootEntrySize = 16;
constexpr CK_ULONG kRootEntryVersion = 4;
constexpr CK_VL_TRIPLE kStorageLimits{0, 0x20, 0xE000};
constexpr CK_VL_TRIPLE kStorageTiming{0, 1000, 100};
constexpr CK_VL_TRIPLE kStoragePolicy{0, 1500, 660};
constexpr CK_ULONG kStorageReserve = 500;

// The attribute keeps the address of value, not a copy, so value must outlive the call that reads
// it; a temporary would leave a dangling pointer. The const_cast is needed because pValue is a
// non-const pointer.
template <typename T>
CK_ATTRIBUTE recordAttribute(CK_ATTRIBUTE_TYPE type, const T &value)
{
    return {type, const_cast<T *>(&value), sizeof(T)};
}

}  // namespace

UserToken::UserToken(CK_SLOT_ID slot, const QString &serial) : Token(slot, serial)
{
}

void UserToken::asSecurityOfficer(const std::function<void()> &write)
{
    loginSecurityOfficer(session(), tokensettings::defaultAdminPin());
    // Set up only after the login succeeded, so a failed login is not followed by a logout, while
    // a throwing write still is.
    auto logoutAtEnd = onScopeExit([this] { logoutToken(); });
    write();
}

void UserToken::format(std::vector<PinPukRecord> &records, int profilesCount)
{
    // Checked before the cast, which would turn -1 into a huge size_t. Zero is allowed and formats
    // without profiles.
    if (profilesCount < 0)
        throw std::invalid_argument("Недопустимое количество PIN-профилей: " + std::to_string(profilesCount));
    const size_t count = static_cast<size_t>(profilesCount);
    // Sized once here because the profiles below point into these strings; records must not be
    // resized before the vendor call returns.
    records.resize(count);
    const std::string adminPin = tokensettings::defaultAdminPin();
    const std::string userPin = tokensettings::defaultUserPin();

    const bool blocked = loginForFormatting();
    auto logoutOnFailure = onScopeFailure([this] { logoutToken(); });
    ActionLog::instance().append(QString("PIN-код Администратора %1").arg(blocked ? "заблокирован" : "по умолчанию"));

    const std::string label = tlsLabel().toStdString();
    std::vector<CK_VL_PIN_PROFILE> profiles(count);
    for (size_t i = 0; i < count; ++i) {
        // Draws 18 bytes per profile: the first 6 become the PIN, the other 12 the PUK.
        std::vector<unsigned char> random = generateRandom(kPinDigits + kPukDigits);
        records[i] = {decimalDigits(random.data(), kPinDigits), decimalDigits(random.data() + kPinDigits, kPukDigits),
                      label};
        OPENSSL_cleanse(random.data(), random.size());
        profiles[i] = {i + 1,     utf8Pointer(records[i].pin), kPinDigits,       kPinDigits, kProfileAttempts,
                       utf8Pointer(records[i].puk),            kPukDigits,       kPukDigits, kProfileAttempts};
    }

    CK_VL_TOKEN_INIT_PARAMS params = makeTokenInitParams(blocked, adminPin, userPin, nullptr);
    CK_VL_FORMAT_PROFILES record{};
    record.pAdminPin = blocked ? nullptr : utf8Pointer(adminPin);
    record.ulAdminPinLen = blocked ? 0 : adminPin.size();
    record.pInitParams = &params;
    record.pProfiles = count > 0 ? profiles.data() : nullptr;
    record.ulProfilesCount = count;
    releaseTokenSession();
    if (CK_RV rv = functionListExtended->C_EX_SlotManage(slotId(), VL_SLOT_FORMAT_PROFILES, &record))
        throw Pkcs11Exception(rv, "C_EX_SlotManage");
    openTokenSession();
}

void UserToken::importRootCertificates(const std::vector<Certificate> &roots)
{
    if (roots.empty())
        return;
    std::vector<std::vector<unsigned char>> ders;
    ders.reserve(roots.size());
    for (const Certificate &root : roots) {
        const QByteArray der = certificateToDer(root.rawData.toUtf8());
        ders.emplace_back(der.begin(), der.end());
    }
    std::vector<std::vector<CK_ATTRIBUTE>> templates;
    std::vector<CK_VL_CERTIFICATE_ENTRY> entries;
    templates.reserve(ders.size());
    for (std::vector<unsigned char> &der : ders) {
        templates.push_back(tokenconst::trustedRootTemplate());
        templates.back().push_back({CKA_VALUE, der.data(), static_cast<CK_ULONG>(der.size())});
        // Taken only after CKA_VALUE is appended, since push_back may move the attributes to a new
        // buffer and leave an earlier data() pointer dangling. The entry points into templates,
        // which points into ders, so both have to live until the write returns.
        entries.push_back({templates.back().data(), static_cast<CK_ULONG>(templates.back().size())});
    }
    const CK_VL_TRUSTED_ROOTS list{0, kRootEntrySize, kRootEntryVersion, entries.data(), entries.size()};
    CK_ATTRIBUTE storage[] = {
        recordAttribute(CKA_VL_TRUSTED_ROOTS, list),        recordAttribute(CKA_VL_STORAGE_LIMITS, kStorageLimits),
        recordAttribute(CKA_VL_STORAGE_TIMING, kStorageTiming), recordAttribute(CKA_VL_STORAGE_POLICY, kStoragePolicy),
        recordAttribute(CKA_VL_STORAGE_RESERVE, kStorageReserve),
    };
    CK_VL_TRUSTED_STORAGE value{storage, sizeof storage / sizeof storage[0]};
    // By now the certificates are converted and the structures built, so the officer is logged in
    // only for the single write.
    asSecurityOfficer([&] {
        if (CK_RV rv = functionListExtended->C_EX_TokenManage(session(), VL_TOKEN_WRITE_TRUSTED_ROOTS, &value))
            throw Pkcs11Exception(rv, "C_EX_TokenManage");
    });
}

void UserToken::blockDefaultPins()
{
    // Each factory PIN is presented in the role that does not have it, so the
    // token counts failures until it locks the role.
    const CK_RV userRole = loginUntilLocked(session(), CKU_USER, tokensettings::defaultAdminPin());
    // CKR_OK is an error here too: it means the token accepted the PIN. Throwing now leaves the
    // security officer role untried.
    if (userRole != CKR_PIN_LOCKED)
        throw Pkcs11Exception(userRole, "C_Login");
    const CK_RV officerRole = loginUntilLocked(session(), CKU_SO, tokensettings::defaultUserPin());
    if (officerRole != CKR_PIN_LOCKED)
        throw Pkcs11Exception(officerRole, "C_Login");
}
