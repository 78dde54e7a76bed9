/*
 * Turns the raw slot and token records of PKCS#11 into the few facts by which a token gets
 * registered. readTokenInfo needs no session: it converts the serial, logs the find and compares
 * the label. isSupportedUserToken opens a short session to inspect the model object. The first
 * throws on failure, while the second logs PKCS#11 and engine errors through logMonitorError and
 * answers false.
 */
#include "token/classes/token_info.h"

#include "services/action_log.h"
#include "token/exceptions.h"
#include "token/pkcs11_module.h"
#include "token/scope_guard.h"
#include "token/token_constants.h"

#include <cstdio>
#include <stdexcept>

namespace {

// PKCS#11 text fields are padded with blanks and have no terminating zero, so the size bounds the
// read and trimming removes the padding.
QString trimmedUtf8(const CK_UTF8CHAR *field, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(field), static_cast<int>(size)).trimmed();
}

int hexDigitValue(QChar c)
{
    // A character outside Latin-1 becomes 0 here and so ends at -1 like any other non-digit.
    const char ch = c.toLatin1();
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

QString twoDigits(CK_BYTE value)
{
    return QString("%1").arg(value, 2, 10, QChar('0'));
}

}  // namespace

void logMonitorError(const QString &what)
{
    ActionLog::instance().append("[Ошибка мониторинга токенов] " + what);
    // This is called from catch blocks, where a failing write must not replace the error being
    // reported.
    try {
        ActionLog::instance().write();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

QString hexSerialToDecimal(const QString &hexSerial)
{
    const QString digits = hexSerial.trimmed();
    quint64 value = 0;
    bool valid = !digits.isEmpty();
    for (int i = 0; valid && i < digits.size(); ++i) {
        const int digit = hexDigitValue(digits.at(i));
        // "1F" gives 1, then 1 * 16 + 15 = 31, returned as "0000000031". The limit is checked
        // after every digit, so the 64-bit value cannot overflow. A digit of -1 wraps the value,
        // but valid turns false and the value is dropped.
        value = value * 16 + static_cast<quint64>(digit);
        valid = digit >= 0 && value <= 0xFFFFFFFFull;
    }
    if (!valid)
        throw std::runtime_error("Не удается конвертировать серийный номер устройства из hex в dec");
    return QString("%1").arg(value, 10, 10, QChar('0'));
}

QString tokenVersionString(const CK_TOKEN_INFO &info)
{
    return QString("%1.%2.%3.%4")
        .arg(twoDigits(info.hardwareVersion.major), twoDigits(info.hardwareVersion.minor),
             twoDigits(info.firmwareVersion.major), twoDigits(info.firmwareVersion.minor));
}

TokenInfo readTokenInfo(CK_SLOT_ID slot)
{
    CK_TOKEN_INFO token{};
    if (CK_RV rv = functionList->C_GetTokenInfo(slot, &token))
        throw Pkcs11Exception(rv, "C_GetTokenInfo");
    CK_SLOT_INFO slotInfo{};
    if (CK_RV rv = functionList->C_GetSlotInfo(slot, &slotInfo))
        throw Pkcs11Exception(rv, "C_GetSlotInfo");

    const QString label = trimmedUtf8(token.label, sizeof token.label);
    const QString reader = trimmedUtf8(slotInfo.slotDescription, sizeof slotInfo.slotDescription);
    TokenInfo info;
    info.serial = hexSerialToDecimal(QString::fromUtf8(reinterpret_cast<const char *>(token.serialNumber),
                                                       sizeof token.serialNumber));
    // All five texts are filled in at once, so a "%1" inside a label or reader name stays as it
    // is. A bad serial has thrown before this entry is made.
    ActionLog::instance().append(QString("Обнаружен токен: слот: %1, ридер: %2, версия: %3, серийный номер: %4, метка: %5")
                                     .arg(QString::number(slot), reader, tokenVersionString(token), info.serial, label));
    info.isAdministrator = label == QString::fromUtf8(tokenconst::kAdminTokenLabel);
    return info;
}

bool isSupportedUserToken(CK_SLOT_ID slot)
{
    CK_SESSION_HANDLE session = 0;
    vl_eng_p11_session *engineSession = nullptr;
    try {
        openSession(slot, session, engineSession);
        auto release = onScopeExit([&] { releaseSession(session, engineSession); });
        // Asking for two objects is enough to tell a single match from several.
        const std::vector<CK_OBJECT_HANDLE> found = findObjects(session, tokenconst::tokenModelFeatureTemplate(), 2);
        if (found.size() != 1)
            return false;
        CK_BBOOL family = CK_FALSE;
        CK_ULONG revision = 0;
        CK_ATTRIBUTE attributes[] = {{CKA_VL_MODEL_FAMILY, &family, sizeof family},
                                     {CKA_VL_MODEL_REVISION, &revision, sizeof revision}};
        // One call reads both attributes; if either is missing it fails, and the handler below
        // turns that into false.
        if (CK_RV rv = functionList->C_GetAttributeValue(session, found.front(), attributes, 2))
            throw Pkcs11Exception(rv, "C_GetAttributeValue");
        return family == 1 && revision == 1;
    } catch (const Pkcs11Exception &e) {
        logMonitorError(QString::fromUtf8(e.what()));
    } catch (const EngineException &e) {
        logMonitorError(QString::fromUtf8(e.what()));
    }
    // After a logged failure the monitor still registers the token, but as an unknown one.
    return false;
}
