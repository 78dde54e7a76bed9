#pragma once
// One connected token as the workstation sees it: its slot, its serial number
// and one open read/write session, wrapped for the engine so that keys on the
// token can be used through OpenSSL. The operations that the administrator
// token and user tokens share live here.
//
// Tokens are made by the token monitor and handed out as std::shared_ptr,
// so a token and its session live as long as any operation holds them. A
// token has no lock of its own: callers keep one operation at a time on a
// token (the library itself is initialised for OS locking). Only the session
// handles are atomic, so that the monitor may ask whether a registered
// token's session still answers while another thread uses the token.
#include "engine/vl_engine_p11.h"
#include "token/request_builder.h"
#include "token/subject_name.h"
#include "token/classes/login_result.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <string>
#include <vector>

class Token {
public:
    // Opens the session; a failure propagates (Pkcs11Exception "C_OpenSession"
    // or EngineException "vl_eng_p11_session_wrap"), so no token exists
    // without a session.
    Token(CK_SLOT_ID slot, const QString &serial);
    // Releases the token's reference on its session.
    virtual ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    // The token's serial number as 10 decimal digits.
    QString serial() const { return serial_; }
    CK_SLOT_ID slotId() const { return slot_; }
    // "TLS" + the serial (right-aligned in 10 digits, '0'-filled): the name
    // of the token's PIN profiles and the subject serial number of every
    // request.
    QString tlsLabel() const;

    // A real check of the user PIN: logs out first (whoever was logged in),
    // then logs in. LoginOk (the session stays logged in), LoginWrongPin,
    // LoginPinLocked, or LoginError for any other failure.
    LoginResult checkPin(const std::string &pin);
    // C_Logout; a session that is not logged in counts as success. Other
    // failures throw Pkcs11Exception "C_Logout".
    void logout();

    // From the extended token information (Pkcs11Exception
    // "C_EX_GetTokenInfoExtended"): the administrator PIN is still the
    // factory one / has no attempts left.
    bool isAdminPinDefault();
    bool isAdminPinBlocked();

    // Formats the token with the factory PINs and the label. An
    // administrator PIN that is blocked or no longer the factory one is first
    // presented until the token locks it, then the token is formatted as a
    // locked one. Logs "Токен: <serial>,\t PIN-код Администратора <state>".
    // The token has no session when the vendor call fails.
    void format(const std::string &label);
    // The number of PIN profiles on the token (Pkcs11Exception
    // "C_EX_SlotManage"); the session is opened anew either way.
    CK_ULONG readProfilesCount();
    // Restarts the token (Pkcs11Exception "C_EX_SlotManage"). No session is
    // opened afterwards: the token disconnects and comes back as a new slot
    // event, usually as a new token object.
    void restart(const std::string &adminPin);
    // Releases the session and opens a new one. Never throws: a failure is
    // appended to the global log ("Токен: <serial>, [Ошибка]: <text>"), which
    // is then written.
    void reopenSession() noexcept;

    // Logs in with the factory user PIN, generates the key pair, builds the
    // request (adding serialNumber = the TLS label unless the subject names
    // one), signs it with the new key's default digest through the engine,
    // logs out and returns the PEM request.
    QString generateKeyPairAndRequest(CK_MECHANISM mechanism, const std::vector<CK_ATTRIBUTE> &publicTemplate,
                                      const std::vector<CK_ATTRIBUTE> &privateTemplate, SubjectMap subject,
                                      const ExtensionsByNid &extensions, const RawExtensions &rawExtensions);
    // Writes the certificate (PEM or DER) as an object made of the template
    // and CKA_VALUE = its DER (Pkcs11Exception "C_CreateObject").
    void createCertificateObject(const QByteArray &certificate, const std::vector<CK_ATTRIBUTE> &objectTemplate);

    // Whether the token's session still answers: false without a session,
    // and for a token that went away (even if it came back at once).
    bool hasLiveSession() const;

protected:
    CK_SESSION_HANDLE session() const { return session_.load(); }
    vl_eng_p11_session *engineSession() const { return engineSession_.load(); }
    void openTokenSession();
    void releaseTokenSession() noexcept;

    // The logout of a scope guard: through the token's session, or, once
    // that was released (formatting), through a session of its own, since
    // another session on the token keeps the login alive. A failure throws
    // (the guard writes it to standard error).
    void logoutToken();
    // C_EX_GetTokenInfoExtended of the token's slot.
    CK_VL_TOKEN_INFO_EXTENDED extendedInfo();
    // The first steps of both formattings: a factory administrator PIN that
    // is neither blocked nor changed logs the security officer in (false);
    // otherwise the factory PIN is presented until the token locks it (true).
    // Pkcs11Exception "C_Login" for any other answer.
    bool loginForFormatting();
    // The value of one attribute of an object: size query, then value
    // (Pkcs11Exception "C_GetAttributeValue").
    QByteArray attributeValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    // C_CreateObject (Pkcs11Exception "C_CreateObject"); the new object's handle.
    CK_OBJECT_HANDLE createObject(std::vector<CK_ATTRIBUTE> attributes);
    // C_DestroyObject (Pkcs11Exception "C_DestroyObject").
    void destroyObject(CK_OBJECT_HANDLE object);
    // n bytes from the token's generator (Pkcs11Exception "C_GenerateRandom").
    std::vector<unsigned char> generateRandom(size_t count);

private:
    std::atomic<CK_SESSION_HANDLE> session_{0};
    std::atomic<vl_eng_p11_session *> engineSession_{nullptr};
    const QString serial_;
    const CK_SLOT_ID slot_;
};

