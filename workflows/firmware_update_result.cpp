/*
 * Maps a result code to fixed Russian wording, taking a plain int so that values outside the
 * enumeration are accepted.
 */
#include "workflows/firmware_update_result.h"

QString firmwareUpdateResultText(int result)
{
    switch (result) {
    case UpdateOk:
        return QStringLiteral("Токен успешно обновлён");
    case UpdateSignatureFailed:
        return QStringLiteral("Не удаётся проверить подпись образа ПО");
    default:  // UpdateFailed and anything unknown
        return QStringLiteral("Не удаётся обновить устройство");
    }
}
