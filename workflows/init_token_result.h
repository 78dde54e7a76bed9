#pragma once
// The result of one per-token task of an initialisation run, and the text
// the summary and the page show for it.
#include <QMetaType>
#include <QString>

enum InitTokenResult : int {
    InitOk = 0,
    InitFailed = 1,
    InitNoMemory = 2,
    InitAdminTokenDamaged = 3,
    InitNoText4 = 4,
    InitImageSignatureFailed = 5,
    InitPrintFailed = 6,
    InitFirmwareCheckFailed = 7,
    InitReconnectFailed = 8,
    InitAdminTokenMissing = 9,
    InitDatabaseFailed = 10,
    InitReconnectTimeout = 11,
    InitReconnectMayHelp = 12,
};

// The result's text; plain, not translated. A value without a text of its
// own reads as InitFailed.
QString initTokenResultText(int result);

Q_DECLARE_METATYPE(InitTokenResult)
