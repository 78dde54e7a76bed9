/*
 * Keeps one PKCS#11 session and its engine wrapper as a pair that is filled and emptied together,
 * and runs the token's operations through it. Each library call reads the current handle anew, so
 * an operation follows a session that was replaced on the way. Formatting, the profile count and
 * the restart release the pair before their vendor call; a successful formatting and the profile
 * count then open a new one. Formatting and key generation log in first and leave the logout to a
 * scope guard, which for formatting acts only on failure.
 */
#include "token/classes/token.h"

#include "services/action_log.h"
#include "token/classes/pem_text.h"
#include "token/classes/token_login.h"
#include "token/classes/vendor_records.h"
#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"
#include "token/pem_der.h"
#include "token/pkcs11_module.h"
#include "token/scope_guard.h"
#include "token/token_settings.h"

#include <cstdio>

Token::Token(CK_SLOT_ID slot, const QString &serial) : serial_(serial), slot_(slot)
{
    openTokenSession();
}

Token::~Token()
{
    releaseTokenSession();
}

QString Token::tlsLabel() const
{
    // The width pads a short serial on the left: "1234" gives "TLS0000001234", while a serial of
    // ten digits is only prefixed.
    return QString("TLS%1").arg(serial_, 10, QChar('0'));
}

// Stores the handles only after openSession has returned, so a throw leaves both members as they
// were. It does not release an earlier pair: call releaseTokenSession first, or the old handles
// are overwritten.
void Token::openTokenSession()
{
    CK_SESSION_HANDLE handle = 0;
    vl_eng_p11_session *wrapped = nullptr;
    openSession(slot_, handle, wrapped);
    session_.store(handle);
    engineSession_.store(wrapped);
}

void Token::releaseTokenSession() noexcept
{
    // Exchanging takes the handle out in one step, so a second release (restart, then the
    // destructor) finds 0 and nullptr instead of handles already given up.
    CK_SESSION_HANDLE handle = session_.exchange(0);
    vl_eng_p11_session *wrapped = engineSession_.exchange(nullptr);
    releaseSession(handle, wrapped);
}

bool Token::hasLiveSession() const
{
    // Loaded once, so the zero check and the query use the same handle even if another thread
    // replaces the session in between.
    const CK_SESSION_HANDLE handle = session();
    if (handle == 0)
        return false;
    CK_SESSION_INFO info{};
    return functionList->C_GetSessionInfo(handle, &info) == CKR_OK;
}

LoginResult Token::checkPin(const std::string &pin)
{
    try {
        // A login that is already there must not count: only a login with
        // this PIN proves it.
        logoutSession(session());
        // loginAs returns the raw code, which lets a wrong PIN be told from a locked one. The
        // catch below covers a failed logout: that is LoginError before the PIN was presented, so
        // no attempt is used up.
        switch (loginAs(session(), CKU_USER, pin)) {
        case CKR_OK:
            return LoginOk;
        case CKR_PIN_INCORRECT:
            return LoginWrongPin;
        case CKR_PIN_LOCKED:
            return LoginPinLocked;
        default:
            return LoginError;
        }
    } catch (const std::exception &) {
        return LoginError;
    }
}

void Token::logout()
{
    logoutSession(session());
}

void Token::logoutToken()
{
    if (session() != 0) {
        logoutSession(session());
        return;
    }
    // A login belongs to the token, not to the session released on the way:
    // any other session on it (the monitor may hold one) keeps it alive.
    CK_SESSION_HANDLE own = 0;
    vl_eng_p11_session *wrapped = nullptr;
    openSession(slot_, own, wrapped);
    // Set up before the logout, so the temporary session is released even when logoutSession
    // throws.
    auto release = onScopeExit([&] { releaseSession(own, wrapped); });
    logoutSession(own);
}

CK_VL_TOKEN_INFO_EXTENDED Token::extendedInfo()
{
    CK_VL_TOKEN_INFO_EXTENDED info{};
    info.ulSizeofThisStructure = sizeof info;
    if (CK_RV rv = functionListExtended->C_EX_GetTokenInfoExtended(slot_, &info))
        throw Pkcs11Exception(rv, "C_EX_GetTokenInfoExtended");
    return info;
}

bool Token::isAdminPinDefault()
{
    return (extendedInfo().flags & VL_TOKEN_FLAG_ADMIN_PIN_CHANGED) == 0;
}

bool Token::isAdminPinBlocked()
{
    return extendedInfo().ulAdminRetryCountLeft == 0;
}

// Uses up the administrator PIN's remaining attempts when that PIN is not the factory one, so call
// it only for a token that is about to be formatted.
bool Token::loginForFormatting()
{
    const std::string adminPin = tokensettings::defaultAdminPin();
    if (!isAdminPinBlocked() && isAdminPinDefault()) {
        loginSecurityOfficer(session(), adminPin);
        return false;
    }
    // A changed or locked PIN is presented until the token locks it (a
    // token that takes the factory PIN after all is formatted unlocked).
    const CK_RV rv = loginUntilLocked(session(), CKU_SO, adminPin);
    if (rv == CKR_OK)
        return false;
    if (rv == CKR_PIN_LOCKED)
        return true;
    throw Pkcs11Exception(rv, "C_Login");
}

void Token::format(const std::string &label)
{
    const std::string adminPin = tokensettings::defaultAdminPin();
    const std::string userPin = tokensettings::defaultUserPin();
    const bool blocked = loginForFormatting();
    // Created after the login, so a refused login triggers no logout. It covers every step below,
    // including those that run without a session.
    auto logoutOnFailure = onScopeFailure([this] { logoutToken(); });

    ActionLog::instance().append(QString("Токен: %1,\t PIN-код Администратора %2")
                                     .arg(serial_, blocked ? "заблокирован" : "по умолчанию"));
    CK_VL_TOKEN_INIT_PARAMS params = makeTokenInitParams(blocked, adminPin, userPin, &label);
    // The standard C_InitToken refuses a token with open sessions (CKR_SESSION_EXISTS); here too
    // the session goes first. From here until the reopening session() is 0, so a logout by the
    // guard takes the second path of logoutToken.
    releaseTokenSession();
    if (CK_RV rv = functionListExtended->C_EX_InitToken(slot_, utf8Pointer(adminPin), adminPin.size(), &params))
        throw Pkcs11Exception(rv, "C_EX_InitToken");
    // A failure here also throws, although the token has already been formatted by then.
    openTokenSession();
}

CK_ULONG Token::readProfilesCount()
{
    releaseTokenSession();
    CK_VL_PROFILES_COUNT record{0, 0};
    const CK_RV rv = functionListExtended->C_EX_SlotManage(slot_, VL_SLOT_PROFILES_COUNT, &record);
    // Reopened before rv is examined, so a failed query still leaves the token with a session. If
    // the reopening itself throws, that exception is the one the caller sees.
    openTokenSession();
    if (rv != CKR_OK)
        throw Pkcs11Exception(rv, "C_EX_SlotManage");
    return record.ulProfilesCount;
}

void Token::restart(const std::string &adminPin)
{
    releaseTokenSession();
    // The attribute only carries the PIN into the call: it points into adminPin's own buffer and
    // copies nothing.
    CK_ATTRIBUTE pin{CKA_VL_ADMIN_PIN, utf8Pointer(adminPin), static_cast<CK_ULONG>(adminPin.size())};
    if (CK_RV rv = functionListExtended->C_EX_SlotManage(slot_, VL_SLOT_RESTART, &pin))
        throw Pkcs11Exception(rv, "C_EX_SlotManage");
}

void Token::reopenSession() noexcept
{
    releaseTokenSession();
    try {
        openTokenSession();
    } catch (const std::exception &e) {
        // Both logging steps can throw, and an exception leaving a noexcept method would end the
        // program.
        try {
            ActionLog::instance().append(QString("Токен: %1, [Ошибка]: %2").arg(serial_, QString::fromUtf8(e.what())));
            ActionLog::instance().write();
        } catch (const std::exception &writeFailure) {
            std::fprintf(stderr, "%s\n", writeFailure.what());
        }
    }
}

QString Token::generateKeyPairAndRequest(CK_MECHANISM mechanism, const std::vector<CK_ATTRIBUTE> &publicTemplate,
                                         const std::vector<CK_ATTRIBUTE> &privateTemplate, SubjectMap subject,
                                         const ExtensionsByNid &extensions, const RawExtensions &rawExtensions)
{
    if (CK_RV rv = loginUser(session(), tokensettings::defaultUserPin()))
        throw Pkcs11Exception(rv, "C_Login");
    // Declared before the key and the request, so these are freed first and the logout comes last,
    // on success as on failure.
    auto logoutAtEnd = onScopeExit([this] { logoutToken(); });

    // C_GenerateKeyPair takes non-const arrays, hence the copies. They are shallow: the attribute
    // values still belong to the caller and must stay valid during the call.
    std::vector<CK_ATTRIBUTE> publicAttributes = publicTemplate;
    std::vector<CK_ATTRIBUTE> privateAttributes = privateTemplate;
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    if (CK_RV rv = functionList->C_GenerateKeyPair(session(), &mechanism, publicAttributes.data(),
                                                   static_cast<CK_ULONG>(publicAttributes.size()),
                                                   privateAttributes.data(),
                                                   static_cast<CK_ULONG>(privateAttributes.size()), &publicKey,
                                                   &privateKey))
        throw Pkcs11Exception(rv, "C_GenerateKeyPair");

    startWithCleanOpenSslErrors();
    EvpPkeyPtr key(vl_eng_p11_key_pair_wrap(engineSession(), privateKey, publicKey));
    if (!key)
        throw OpenSslException("vl_eng_p11_key_pair_wrap");
    subject.emplace("serialNumber", tlsLabel());
    X509ReqPtr request = makeRequest(subject, key.get(), extensions, rawExtensions);
    // X509_REQ_sign returns the signature's size, so success is any positive number, not just 1.
    if (X509_REQ_sign(request.get(), key.get(), nullptr) <= 0)
        throw OpenSslException("X509_REQ_sign");
    return textUpToZero(toPemRequest(request.get(), Encoding::Pem));
}

void Token::createCertificateObject(const QByteArray &certificate, const std::vector<CK_ATTRIBUTE> &objectTemplate)
{
    QByteArray der = certificateToDer(certificate);
    std::vector<CK_ATTRIBUTE> attributes = objectTemplate;
    // The attribute points into der, which therefore has to outlive createObject; moving the
    // vector moves the entries, not the bytes.
    attributes.push_back({CKA_VALUE, der.data(), static_cast<CK_ULONG>(der.size())});
    createObject(std::move(attributes));
}

CK_OBJECT_HANDLE Token::createObject(std::vector<CK_ATTRIBUTE> attributes)
{
    CK_OBJECT_HANDLE object = 0;
    if (CK_RV rv = functionList->C_CreateObject(session(), attributes.data(),
                                                static_cast<CK_ULONG>(attributes.size()), &object))
        throw Pkcs11Exception(rv, "C_CreateObject");
    return object;
}

void Token::destroyObject(CK_OBJECT_HANDLE object)
{
    if (CK_RV rv = functionList->C_DestroyObject(session(), object))
        throw Pkcs11Exception(rv, "C_DestroyObject");
}

QByteArray Token::attributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // With a null pValue the library reports only the length. An unreadable attribute makes the
    // call fail, so its invalid length never reaches the allocation below.
    if (CK_RV rv = functionList->C_GetAttributeValue(session(), object, &attribute, 1))
        throw Pkcs11Exception(rv, "C_GetAttributeValue");
    QByteArray value(static_cast<int>(attribute.ulValueLen), '\0');
    attribute.pValue = value.data();
    if (CK_RV rv = functionList->C_GetAttributeValue(session(), object, &attribute, 1))
        throw Pkcs11Exception(rv, "C_GetAttributeValue");
    // The second call writes the real length back. If 32 bytes were announced and 20 delivered,
    // the array shrinks to 20 instead of keeping 12 zero bytes.
    value.resize(static_cast<int>(attribute.ulValueLen));
    return value;
}

std::vector<unsigned char> Token::generateRandom(size_t count)
{
    std::vector<unsigned char> bytes(count);
    if (CK_RV rv = functionList->C_GenerateRandom(session(), bytes.data(), static_cast<CK_ULONG>(count)))
        throw Pkcs11Exception(rv, "C_GenerateRandom");
    return bytes;
}
