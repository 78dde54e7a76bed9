#pragma once
// The results of a firmware update: one per token, and the run's summary.
#include <QMetaType>
#include <QString>

enum FirmwareUpdateResult : int {
    UpdateOk = 0,
    UpdateFailed = 1,
    UpdateSignatureFailed = 2,
};

// The result's text; plain, not translated. A value without a text of its
// own reads as UpdateFailed.
QString firmwareUpdateResultText(int result);

struct UpdateResult {
    QString text;        // the run's summary, one line per token
    bool error = false;  // no user token, or some token was not updated
};

Q_DECLARE_METATYPE(FirmwareUpdateResult)
Q_DECLARE_METATYPE(UpdateResult)
