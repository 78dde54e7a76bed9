// One initialisation run: device preparation, the per-token phases on a
// pool of the run's own, and the summary in ascending order of serials.
#include "workflows/init_tokens_model.h"

#include "token/classes/admin_token.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/scope_guard.h"
#include "workflows/connect_checked.h"
#include "workflows/failure_handling.h"
#include "workflows/token_task_phase.h"

#include <QEventLoop>
#include <QThreadPool>

#include <memory>

// The tasks of one phase, one per token, and what the run makes of their
// results.
class InitTokensModel::Phase : public TokenTaskPhase<InitTokenResult> {
public:
    using TokenTaskPhase::TokenTaskPhase;

    // Waits for every task. A failure sets `error`, adds its summary line
    // and, with `showText`, replaces the token's page text by the result's.
    void collect(InitTokensModel &model, QString &summary, bool &error, bool showText)
    {
        for (const QString &serial : serials()) {
            const InitTokenResult result = resultOf(serial);
            results_[serial] = result;
            if (result == InitOk)
                continue;
            error = true;
            summary += tr("Токен %1: %2.\n").arg(serial, resultText(result));
            if (showText)
                model.showTokenText(serial, resultText(result));
        }
    }

    // Serials whose task gave InitOk, ascending.
    std::vector<QString> succeeded() const
    {
        std::vector<QString> serials;
        for (const auto &[serial, result] : results_)
            if (result == InitOk)
                serials.push_back(serial);
        return serials;
    }

private:
    std::map<QString, InitTokenResult> results_;
};

namespace {

QString successLine(const QString &serial)
{
    return InitTokensModel::tr("Токен %1: Успешно проинициализирован.\n").arg(serial);
}

}  // namespace

InitializeResult InitTokensModel::initialize()
{
    QString summary;
    bool error = false;
    try {
        prepareDevices();
        emit setProgressTextCaption(tr("Подготовка токенов"));
        for (const FirmwareImage &image : runFirmwares())
            ActionLog::instance().append(QStringLiteral("Устанавливаемая прошивка: ") + image.description());

        const std::vector<QString> serials = TokenMonitor::instance().userTokenSerials();
        if (serials.empty()) {
            emit raiseAppWindow();
            return {QStringLiteral("Не подключено ни одного токена пользователя"), true};
        }
        // Every log exists before the first task reads the map.
        for (const QString &serial : serials)
            if (!logOf(serial))
                tokenLogs_[serial] = std::make_unique<ActionLog>(serial);

        // Codes whose envelopes were not printed (the token failed later)
        // are of no use once the run is over: nothing prints them again, and
        // the token is formatted anew, with new codes, before it is used.
        // Wiped after the pool, once no task can store any more.
        auto forgetCodes = onScopeExit([this] { forgetAllPinPukRecords(); });
        QThreadPool pool;  // its destructor waits for every task
        pool.setMaxThreadCount(kMaxTokenTasks);
        Phase prepared(pool, taskHandOver_);
        for (const QString &serial : serials)
            prepared.start(serial, [this, serial] { return prepareToken(serial); });
        prepared.collect(*this, summary, error, true);

        if (initMode_ == InitModeFull)
            runFullPhases(prepared, summary, error);
        else
            runPartialPhase(prepared, summary, error);

        emit setProgressTextCaption(tr("Инициализация завершена"));
        emit raiseAppWindow();
        return {summary, error};
    } catch (const std::exception &e) {
        // The tasks keep their failures; this is the run's own (out of
        // memory, a monitor that fails in a way it does not report).
        ActionLog::instance().append(QStringLiteral("[Ошибка] ") + QString::fromUtf8(e.what()));
        writeGlobalLogSafely();
        summary += QString::fromUtf8(e.what()) + QLatin1Char('\n');
    } catch (...) {
        summary += QStringLiteral("Не удаётся инициализировать устройство\n");
    }
    emit raiseAppWindow();
    return {summary, true};
}

void InitTokensModel::runFullPhases(Phase &prepared, QString &summary, bool &error)
{
    emit setProgressTextCaption(tr("Переподключение токенов"));
    Phase reconnected(prepared.pool(), prepared.handOver());
    {
        if (manualReconnect_) {
            waitForManualReconnection(prepared.succeeded());
        } else {
            globalTimeoutExpired_ = false;
            emit startReset(resetAllDrivesTimeoutMs_);
        }
        auto stopTimer = onScopeExit([this] {
            if (!manualReconnect_)
                emit stopReset();
        });
        for (const QString &serial : prepared.succeeded())
            reconnected.start(serial, [this, serial] { return reconnectToken(serial); });
        reconnected.collect(*this, summary, error, true);
    }

    emit setProgressTextCaption(tr("Выпуск и запись сертификатов"));
    Phase issued(prepared.pool(), prepared.handOver());
    for (const QString &serial : reconnected.succeeded())
        issued.start(serial, [this, serial] { return initializeToken(serial); });
    issued.collect(*this, summary, error, true);
    for (const QString &serial : issued.succeeded())
        summary += successLine(serial);

    logOutOfAdminToken();
    TokenMonitor::instance().rescan();
}

void InitTokensModel::runPartialPhase(Phase &prepared, QString &summary, bool &error)
{
    Phase finished(prepared.pool(), prepared.handOver());
    for (const QString &serial : prepared.succeeded()) {
        try {
            TokenMonitor::instance().userToken(serial);
        } catch (const std::exception &) {
            error = true;
            summary += tr("Токен %1: Отсутствует.\n").arg(serial);
            continue;
        }
        finished.start(serial, [this, serial] { return finishPartialToken(serial); });
    }
    finished.collect(*this, summary, error, false);
    for (const QString &serial : finished.succeeded())
        summary += successLine(serial);
}

void InitTokensModel::waitForManualReconnection(const std::vector<QString> &serials)
{
    for (const QString &serial : serials)
        showTokenText(serial, QStringLiteral("Переподключение"));
    if (serials.empty())
        return;
    QEventLoop loop;
    // Queued into this thread: a confirmation that comes before the loop
    // runs still ends it.
    requireConnected(connect(this, &InitTokensModel::tokenReconnectionFinished, &loop, &QEventLoop::quit,
                             Qt::QueuedConnection),
                     "tokenReconnectionFinished to the run's wait");
    emit requestManualReconnection();
    loop.exec();
}

void InitTokensModel::logOutOfAdminToken()
{
    try {
        TokenMonitor::instance().adminToken()->logout();
    } catch (const AdminTokenNotPresent &e) {
        ActionLog::instance().append(e.what());
        writeGlobalLogSafely();
    } catch (const Pkcs11Exception &e) {
        ActionLog::instance().append(e.what());
        writeGlobalLogSafely();
    }
}

void InitTokensModel::onStopReset()
{
    // Set before stopReset goes out: a task woken by it, or one that has not
    // begun to wait, sees the flag.
    globalTimeoutExpired_ = true;
    ActionLog::instance().append(
        QStringLiteral("Истек общий таймаут переподключения токенов %1").arg(resetAllDrivesTimeoutMs_));
    emit stopReset();
}
