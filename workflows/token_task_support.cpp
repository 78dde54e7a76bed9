#include "workflows/token_task_support.h"

#include "services/action_log.h"
#include "token/classes/token_monitor.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "workflows/failure_handling.h"

std::shared_ptr<UserToken> currentUserToken(const QString &serial)
{
    return TokenMonitor::instance().userToken(serial);
}

void appendVerificationKeyText(const QString &serial, ActionLog &log)
{
    try {
        log.append(currentUserToken(serial)->softwareVerificationKeyText());
    } catch (const UserTokenNotPresent &) {
        // The key cannot be read from a token that is not there.
    } catch (...) {
        reportHandlingFailure();
    }
}
