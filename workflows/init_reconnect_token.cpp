// The reconnection of an initialisation, per token: restart the token and
// wait until the monitor reports it back, one token at a time.
#include "workflows/init_tokens_model.h"

#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/scope_guard.h"
#include "token/token_settings.h"
#include "workflows/failure_handling.h"
#include "workflows/reconnection_wait.h"
#include "workflows/token_task_support.h"

InitTokenResult InitTokensModel::reconnectToken(const QString &serial)
{
    ActionLog *log = logOf(serial);
    if (!log)
        return InitFailed;
    auto done = onScopeExit([this, &serial] { showTokenText(serial, kTaskDoneText); });
    try {
        return reconnectTokenSteps(serial, *log);
    } catch (const UserTokenNotPresent &e) {
        reportTokenGone(e, *log);
        return InitReconnectFailed;
    } catch (const std::exception &e) {
        reportFailure(e, *log);
        return InitFailed;
    } catch (...) {
        return InitFailed;
    }
}

InitTokenResult InitTokensModel::reconnectTokenSteps(const QString &serial, ActionLog &log)
{
    if (manualReconnect_) {
        // The operator has reconnected the tokens already.
        log.append("OK");
        return InitOk;
    }
    log.append("Ожидание других токенов");
    showTokenText(serial, QStringLiteral("Ожидание других токенов"));
    std::unique_lock<std::mutex> lock(mutex_);  // one token restarted and waited for at a time
    log.append("Переподключение токена");
    showTokenText(serial, QStringLiteral("Отключение токена"));

    const bool ownTimeout = !globalTimeoutExpired_ && restartAndWait(serial);
    if (globalTimeoutExpired_) {
        log.append(QStringLiteral("Общее время ожидания переподключения токенов %1ms истекло.")
                       .arg(resetAllDrivesTimeoutMs_));
        writeLogSafely(log);
        writeGlobalLogSafely();
        return InitReconnectTimeout;
    }
    if (ownTimeout) {
        log.append(
            QStringLiteral("Время ожидания переподключения токена %1ms истекло.").arg(resetDriveTimeoutMs_));
        writeLogSafely(log);
        writeGlobalLogSafely();
        return InitReconnectTimeout;
    }
    lock.unlock();
    log.append("OK");
    return InitOk;
}

bool InitTokensModel::restartAndWait(const QString &serial)
{
    ReconnectionWait wait(serial, this);
    // The whole-phase time-out may have fired before stopReset was
    // connected: then the token is not restarted.
    if (globalTimeoutExpired_)
        return false;
    wait.startTimer(resetDriveTimeoutMs_);
    currentUserToken(serial)->restart(tokensettings::defaultAdminPin());
    showTokenText(serial, QStringLiteral("Ожидание подключения токена"));
    return wait.wait();
}
