#pragma once
// How the per-token tasks of an initialisation record a failure. A failure
// that happens while one is being handled (a log file that cannot be
// written, a session that cannot be reopened) goes to standard error and
// changes neither the task's result nor its further handling.
#include "workflows/init_token_result.h"

#include <exception>

class ActionLog;
class Pkcs11Exception;
class QString;
class UserTokenNotPresent;

// "[Ошибка] " + the text in the token's log, its end marker, the token's
// log file and a file of the global log.
void reportFailure(const std::exception &e, ActionLog &log);

// The token has gone: "Не удалось переподключить токен", the token's log
// file and the global log file, then reportFailure.
void reportTokenGone(const UserTokenNotPresent &e, ActionLog &log);

// reportFailure, then a fresh session on the token. True when the token has
// gone by then (reported as by reportTokenGone).
bool reportPkcs11Failure(const Pkcs11Exception &e, ActionLog &log, const QString &serial);

// From inside a catch block: the failure being caught as the phase-2 and the
// partial tasks map it once their own cases are handled. A PKCS#11 failure
// is reported and the session reopened (InitReconnectMayHelp when the token
// has gone by then, else InitFailed); a token gone, InitReconnectMayHelp;
// anything else is reported, InitFailed.
InitTokenResult tokenStepFailure(ActionLog &log, const QString &serial) noexcept;

// Writes the log file; a failure goes to standard error.
void writeLogSafely(ActionLog &log);
void writeGlobalLogSafely();

// From inside a catch block: the failure that is being caught goes to
// standard error.
void reportHandlingFailure() noexcept;
