/*
 * Pins the Russian sentence that initTokenResultText gives for each listed initialisation result,
 * and the general failure sentence it falls back to for numbers outside that list. The tests are
 * plain lookups and need neither a fixture nor a running application.
 */
#include "workflows/init_token_result.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    int result;
    const char *text;
};

const QString kGeneric = QStringLiteral("Не удаётся инициализировать устройство");

TEST(InitTokenResultText, EveryResultHasItsText)
{
    // InitFailed and InitNoText4 expect the same sentence, the one kGeneric holds, so a result
    // without wording of its own still keeps a row here.
    const Case cases[] = {
        {InitOk, "Токен инициализирован"},
        {InitFailed, "Не удаётся инициализировать устройство"},
        {InitNoMemory, "На устройстве недостаточно памяти\nОсвободите место и повторите операцию заново"},
        {InitAdminTokenDamaged,
         "Токен Администратора повреждён.\nЗапустите процедуру подготовки токена Администратора"},
        {InitNoText4, "Не удаётся инициализировать устройство"},
        {InitImageSignatureFailed, "Не удаётся проверить подпись образа ПО"},
        {InitPrintFailed, "Не удаётся распечать PIN- и PUK-коды"},
        {InitFirmwareCheckFailed, "Не удаётся проверить образ ПО на устройстве"},
        {InitReconnectFailed, "Не удаётся переподключить токен. Переподключите токен вручную"},
        {InitAdminTokenMissing, "Токен Администратора не подключен. Вставьте устройство и перезапустите приложение"},
        {InitDatabaseFailed, "Ошибка подключения к базе данных. Перезапустите приложение"},
        {InitReconnectTimeout, "Время ожидания подключения токена истекло. Переподключите токен вручную"},
        {InitReconnectMayHelp, "Не удаётся инициализировать устройство. Переподключение может исправить ошибку"},
    };
    // The expected texts are narrow literals, hence fromUtf8 before comparing. A mismatch does not
    // end the loop, and the printed number tells which row it was.
    for (const Case &c : cases)
        EXPECT_EQ(initTokenResultText(c.result), QString::fromUtf8(c.text)) << c.result;
}

TEST(InitTokenResultText, ValuesWithoutATextReadAsAFailure)
{
    for (int result : {-1, 13, 100})
        EXPECT_EQ(initTokenResultText(result), kGeneric) << result;
}

}  // namespace
