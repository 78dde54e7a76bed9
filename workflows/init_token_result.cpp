/*
 * Turns the number of a per-token result into the Russian text for the operator, with one switch
 * and no state.
 */
#include "workflows/init_token_result.h"

QString initTokenResultText(int result)
{
    // The switch is over an int, so the compiler does not report a new enumerator left out here:
    // it silently gets the default text.
    switch (result) {
    case InitOk:
        // Phase::collect skips InitOk, so the summary of a run takes its success line from
        // successLine in init_run.cpp instead.
        return QStringLiteral("Токен инициализирован");
    case InitNoMemory:
        // None of the texts ends in a full stop, because Phase::collect adds one when it builds
        // the summary line.
        return QStringLiteral("На устройстве недостаточно памяти\nОсвободите место и повторите операцию заново");
    case InitAdminTokenDamaged:
        return QStringLiteral(
            "Токен Администратора повреждён.\nЗапустите процедуру подготовки токена Администратора");
    case InitImageSignatureFailed:
        return QStringLiteral("Не удаётся проверить подпись образа ПО");
    case InitPrintFailed:
        return QStringLiteral("Не удаётся распечать PIN- и PUK-коды");
    case InitFirmwareCheckFailed:
        return QStringLiteral("Не удаётся проверить образ ПО на устройстве");
    case InitReconnectFailed:
        return QStringLiteral("Не удаётся переподключить токен. Переподключите токен вручную");
    case InitAdminTokenMissing:
        return QStringLiteral(
            "Токен Администратора не подключен. Вставьте устройство и перезапустите приложение");
    case InitDatabaseFailed:
        return QStringLiteral("Ошибка подключения к базе данных. Перезапустите приложение");
    case InitReconnectTimeout:
        return QStringLiteral("Время ожидания подключения токена истекло. Переподключите токен вручную");
    case InitReconnectMayHelp:
        return QStringLiteral(
            "Не удаётся инициализировать устройство. Переподключение может исправить ошибку");
    default:  // InitFailed, InitNoText4 and anything unknown
        return QStringLiteral("Не удаётся инициализировать устройство");
    }
}
