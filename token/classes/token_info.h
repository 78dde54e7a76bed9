#pragma once
// What the token monitor reads about a token in a slot: its serial number,
// whether it is the administrator token (by its label), its versions, and
// whether it is a user token of the supported model.
#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <QString>

struct TokenInfo {
    bool isAdministrator = false;  // the label is exactly "RuvevInit"
    QString serial;                // 10 decimal digits
};

// Reads the token and slot information and logs "Обнаружен токен: ..." to the
// global log. Pkcs11Exception "C_GetTokenInfo" / "C_GetSlotInfo"; a serial
// field that is not a 32-bit hexadecimal number throws std::runtime_error.
TokenInfo readTokenInfo(CK_SLOT_ID slot);

// The token's serial field (hexadecimal, blanks around it ignored, at most 32
// bits) in decimal, left-padded with '0' to 10 digits. Anything else throws
// std::runtime_error "Не удается конвертировать серийный номер устройства из
// hex в dec".
QString hexSerialToDecimal(const QString &hexSerial);

// "hw.major.fw.minor" as "%1.%2.%3.%4", each at least two digits.
QString tokenVersionString(const CK_TOKEN_INFO &info);

// Whether the token in the slot is of the supported model: exactly one
// model feature object whose family and revision attributes are both 1.
// Uses a session of its own. A PKCS#11 or engine failure is logged ("[Ошибка
// мониторинга токенов] ...", the global log is written) and answers false.
bool isSupportedUserToken(CK_SLOT_ID slot);

// Appends "[Ошибка мониторинга токенов] " + the text to the global log and
// writes it; a failing write goes to standard error only.
void logMonitorError(const QString &what);
