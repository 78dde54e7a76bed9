// The firmware-update model: construction, the page's slot, the device
// preparation and the run over every user token. One token's update is in
// firmware_update_token.cpp.
#include "workflows/firmware_update_model.h"

#include "services/action_log.h"
#include "services/settings.h"
#include "token/classes/token_monitor.h"
#include "workflows/connect_checked.h"
#include "workflows/device_preparation.h"
#include "workflows/failure_handling.h"
#include "workflows/meta_types.h"
#include "workflows/token_task_phase.h"

#include <QThreadPool>
#include <QtConcurrent>

#include <map>

FirmwareUpdateModel::FirmwareUpdateModel(QObject *view) : QObject(view)
{
    registerWorkflowMetaTypes();
    connectChecked(view, SIGNAL(startFirmwareUpdate()), this, SLOT(onFirmwareUpdate()));
    requireConnected(connect(&watcher_, &QFutureWatcherBase::finished, this,
                             [this] {
                                 const UpdateResult result = watcher_.result();
                                 emit setFirmwareUpdateResult(result.text, !result.error);
                             }),
                     "the update watcher's end");
    // Settings are read in the GUI thread; the value is read by the run.
    requireConnected(connect(&Settings::instance(), &Settings::maxUnusedDevices, this,
                             [this](size_t number) { maxUnusedDevices_ = static_cast<unsigned>(number); },
                             Qt::DirectConnection),
                     "Settings::maxUnusedDevices");
}

FirmwareUpdateModel::~FirmwareUpdateModel()
{
    watcher_.waitForFinished();
}

void FirmwareUpdateModel::setFirmwares(const std::vector<FirmwareImage> *images)
{
    firmwares_ = images;
}

std::vector<FirmwareImage> FirmwareUpdateModel::runFirmwares() const
{
    return firmwares_ ? *firmwares_ : std::vector<FirmwareImage>();
}

void FirmwareUpdateModel::onFirmwareUpdate()
{
    if (TokenMonitor::instance().userTokenCount() == 0) {
        emit setFirmwareUpdateResult(tr("Подключите токен"), false);
        return;
    }
    watcher_.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [this] { return updateAll(); }));
}

void FirmwareUpdateModel::prepareDevices()
{
    emit setProgressText(tr("Очистка неиспользуемых устройств"));
    cleanUpDevicesAndRescan(maxUnusedDevices_.load());
}

UpdateResult FirmwareUpdateModel::updateAll()
{
    try {
        prepareDevices();
        const std::vector<FirmwareImage> images = runFirmwares();
        for (const FirmwareImage &image : images)
            ActionLog::instance().append(QStringLiteral("Обновление прошивки: ") + image.description());
        emit setProgressText(tr("Обновление прошивок"));

        const std::vector<QString> serials = TokenMonitor::instance().userTokenSerials();
        if (serials.empty())
            return {QStringLiteral("Не подключено ни одного токена пользователя"), true};

        std::map<QString, FirmwareUpdateResult> results;  // ascending serials: the summary's order
        {
            std::mutex handOver;
            QThreadPool pool;  // its destructor waits for every task
            pool.setMaxThreadCount(kMaxTokenTasks);
            TokenTaskPhase<FirmwareUpdateResult> updates(pool, handOver);
            for (const QString &serial : serials)
                updates.start(serial, [this, serial] { return updateToken(serial); });
            for (const QString &serial : updates.serials())
                results[serial] = updates.resultOf(serial);
        }

        UpdateResult summary;
        for (const auto &[serial, result] : results) {
            if (result == UpdateOk)
                continue;
            summary.text += tr("Токен %1: %2\n").arg(serial, resultText(result));
            summary.error = true;
        }
        for (const auto &[serial, result] : results)
            if (result == UpdateOk)
                summary.text += tr("Токен %1: %2. Переподключите токен вручную\n").arg(serial, resultText(result));
        return summary;
    } catch (const std::exception &e) {
        // The tasks keep their own failures; this is the run's (a monitor
        // that fails in a way it does not report, no memory). It must not
        // reach the watcher, whose result() would throw it again in the
        // GUI thread.
        ActionLog::instance().append(QStringLiteral("[Ошибка] ") + QString::fromUtf8(e.what()));
        writeGlobalLogSafely();
        return {QString::fromUtf8(e.what()), true};
    }
}
