#pragma once
// What the per-token tasks of an initialisation share.
#include <QString>

#include <memory>

class ActionLog;
class UserToken;

// The page text of a token whose task has ended, successfully or not.
inline const QString kTaskDoneText = QStringLiteral("Завершено");

// The token as the monitor has it now: a restart replaces the object, so
// the tasks look it up for each operation. Throws UserTokenNotPresent.
std::shared_ptr<UserToken> currentUserToken(const QString &serial);

// Appends the token's software verification key text to its log, for a
// failed signature or firmware check. Nothing when the token has gone; any
// other failure goes to standard error.
void appendVerificationKeyText(const QString &serial, ActionLog &log);
