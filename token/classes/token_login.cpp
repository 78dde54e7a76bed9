/*
 * Wraps C_Login and C_Logout; loginAs passes the result on, while the others throw on codes they
 * do not accept.
 */
#include "token/classes/token_login.h"

#include "token/exceptions.h"
#include "token/pkcs11_module.h"

CK_RV loginAs(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string &pin)
{
    // C_Login wants a non-const pointer, hence the cast; the PIN's length is passed explicitly.
    return functionList->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())),
                                 static_cast<CK_ULONG>(pin.size()));
}

void loginSecurityOfficer(CK_SESSION_HANDLE session, const std::string &pin)
{
    if (CK_RV rv = loginAs(session, CKU_SO, pin))
        throw Pkcs11Exception(rv, "C_Login");
}

CK_RV loginUntilLocked(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string &pin)
{
    // Starting with CKR_PIN_INCORRECT lets the loop begin; the same code afterwards means that all
    // 64 attempts were refused without a lock.
    CK_RV rv = CKR_PIN_INCORRECT;
    for (int attempt = 0; attempt < kMaxLockingAttempts && rv == CKR_PIN_INCORRECT; ++attempt)
        rv = loginAs(session, user, pin);
    if (rv == CKR_PIN_INCORRECT)
        throw Pkcs11Exception(rv, "C_Login");
    return rv;
}

void logoutSession(CK_SESSION_HANDLE session)
{
    CK_RV rv = functionList->C_Logout(session);
    if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN)
        throw Pkcs11Exception(rv, "C_Logout");
}
