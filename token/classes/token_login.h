#pragma once
// Logins and logouts of the token classes beyond the user login of the module
// wrapper: the security officer's login, the loop that presents a PIN the
// token does not accept until the token locks it, and the logout that a
// failing operation attempts on its way out.
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <string>

// How often a PIN is presented before giving up on a token that never locks
// it. Formatting sets three attempts and the token family allows at most 15.
inline constexpr int kMaxLockingAttempts = 64;

// C_Login as the given user with the PIN; the library's result unchanged.
CK_RV loginAs(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string &pin);

// Logs in as the security officer; any result but CKR_OK (an already
// logged-in session included) throws Pkcs11Exception "C_Login".
void loginSecurityOfficer(CK_SESSION_HANDLE session, const std::string &pin);

// Presents the PIN until the token answers something other than
// CKR_PIN_INCORRECT and returns that answer (CKR_PIN_LOCKED once the token has
// locked the PIN, CKR_OK when it accepted it). A token still answering
// CKR_PIN_INCORRECT after kMaxLockingAttempts throws Pkcs11Exception
// "C_Login" with that code.
CK_RV loginUntilLocked(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string &pin);

// C_Logout; CKR_USER_NOT_LOGGED_IN counts as success. Anything else throws
// Pkcs11Exception "C_Logout".
void logoutSession(CK_SESSION_HANDLE session);
