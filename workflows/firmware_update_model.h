#pragma once
// The model behind the firmware-update page. When the operator starts an
// update it writes the chosen firmware images to every connected user
// token, in parallel, after checking the images' signatures with each
// token's verification key; it records each update in the database and
// hands one summary back to the page. Before it looks for tokens it cleans
// up unused devices and rescans, as an initialisation does.
//
// The run is one thread of Qt's global pool; its token tasks run on a pool
// of the run's own, up to 15 at once, each through its own token's session
// and with an action log of its own. The model mutex serialises the
// database records (and the profile-count read that goes with each).
#include "files/firmware_image.h"
#include "workflows/firmware_update_result.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

class ActionLog;

class FirmwareUpdateModel : public QObject {
    Q_OBJECT
public:
    // view: the firmware-update page (or a stand-in) with the signal
    // startFirmwareUpdate(). It becomes the model's parent. Throws
    // std::logic_error when the signal is missing.
    explicit FirmwareUpdateModel(QObject *view);
    // Waits for a run that is still under way: it uses this model to the end.
    ~FirmwareUpdateModel() override;

    // The page's images, set before it starts an update; not owned, and
    // unchanged while a run lasts.
    void setFirmwares(const std::vector<FirmwareImage> *images);
    // The clean-up threshold the settings gave.
    unsigned maxUnusedDevices() const { return maxUnusedDevices_.load(); }

    // The run and its per-token task; they run on pool threads and never
    // let an exception out.
    UpdateResult updateAll();
    FirmwareUpdateResult updateToken(const QString &serial);

    static QString resultText(int result) { return firmwareUpdateResultText(result); }

public slots:
    void onFirmwareUpdate();
    void prepareDevices();

signals:
    void setFirmwareUpdateResult(QString text, bool success);
    void setProgressText(QString text);

private:
    std::vector<FirmwareImage> runFirmwares() const;
    // The steps of one token's update, which may throw; true when the
    // database record was written.
    bool updateTokenSteps(const QString &serial, ActionLog &log);

    std::mutex mutex_;  // the model mutex (std::mutex so that ThreadSanitizer sees every hand-over)
    QFutureWatcher<UpdateResult> watcher_;
    const std::vector<FirmwareImage> *firmwares_ = nullptr;
    std::atomic<unsigned> maxUnusedDevices_{0};
};
