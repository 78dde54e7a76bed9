#pragma once
// The outcome of checking the administrator token's PIN.
#include <QMetaType>

enum LoginResult : int {
    LoginOk = 0,
    LoginWrongPin = 1,      // CKR_PIN_INCORRECT
    LoginPinLocked = 2,     // CKR_PIN_LOCKED
    LoginNoAdminToken = 3,  // no administrator token connected
    LoginError = 4,         // any other failure of the login
};

Q_DECLARE_METATYPE(LoginResult)
