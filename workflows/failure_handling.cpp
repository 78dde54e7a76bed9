/*
 * Records failures of token tasks and maps them to results. tokenStepFailure sorts the exception
 * being handled and passes it to the matching report function; these end in reportFailure, whose
 * own failure goes to reportHandlingFailure. That last function and tokenStepFailure rethrow the
 * current exception, so both must be called from inside a catch block.
 */
#include "workflows/failure_handling.h"

#include "services/action_log.h"
#include "token/classes/token_monitor.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"

#include <QString>

#include <cstdio>

void reportHandlingFailure() noexcept
{
    try {
        // A bare throw recovers the type of the current exception; with none being handled it
        // would terminate the program.
        throw;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "An error occured while handling an error\n");
    }
}

void writeLogSafely(ActionLog &log)
{
    try {
        log.write();
    } catch (...) {
        reportHandlingFailure();
    }
}

void writeGlobalLogSafely() { writeLogSafely(ActionLog::instance()); }

void reportFailure(const std::exception &e, ActionLog &log)
{
    try {
        logException(e, log);
    } catch (...) {
        reportHandlingFailure();
    }
}

void reportTokenGone(const UserTokenNotPresent &e, ActionLog &log)
{
    log.append("Не удалось переподключить токен");
    writeLogSafely(log);
    writeGlobalLogSafely();
    reportFailure(e, log);
}

bool reportPkcs11Failure(const Pkcs11Exception &e, ActionLog &log, const QString &serial)
{
    reportFailure(e, log);
    try {
        // Comes after reportFailure, so the original failure is logged even if reopening fails. A
        // failure other than an absent token leaves the answer false, which tokenStepFailure maps
        // to InitFailed.
        TokenMonitor::instance().userToken(serial)->reopenSession();
    } catch (const UserTokenNotPresent &gone) {
        reportTokenGone(gone, log);
        return true;
    } catch (...) {
        reportHandlingFailure();
    }
    return false;
}

InitTokenResult tokenStepFailure(ActionLog &log, const QString &serial) noexcept
{
    try {
        throw;
    } catch (const Pkcs11Exception &e) {
        // The specific handlers must stand before the std::exception one, which would otherwise
        // catch these types too.
        return reportPkcs11Failure(e, log, serial) ? InitReconnectMayHelp : InitFailed;
    } catch (const UserTokenNotPresent &e) {
        reportTokenGone(e, log);
        return InitReconnectMayHelp;
    } catch (const std::exception &e) {
        reportFailure(e, log);
        return InitFailed;
    } catch (...) {
        return InitFailed;
    }
}
