#pragma once
// Checks a PIN entered for the administrator token by logging in to it. The
// PIN dialog asks asynchronously and is told the outcome through
// pinVerified; the page re-checks a remembered PIN synchronously. A
// successful check leaves the administrator token's session logged in, which
// the full initialisation that follows relies on. No PIN is kept here.
#include "token/classes/login_result.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

class PinVerifyModel : public QObject {
    Q_OBJECT
public:
    // dialog: the PIN dialog, whose slot onPinVerified(LoginResult) gets the
    // outcome of each asynchronous check; parent: the page. Throws
    // std::logic_error when the dialog has no such slot.
    PinVerifyModel(QObject *dialog, QObject *parent);
    // Waits for a check that is still running.
    ~PinVerifyModel() override;

public slots:
    // Runs verifyPin on Qt's global thread pool; the outcome arrives through pinVerified.
    void verifyPinAsync(QString serial, QString pin);
    // The check on the calling thread: a user login on the administrator
    // token with the given serial. Another serial, or none connected, gives
    // LoginNoAdminToken.
    LoginResult verifyPin(QString serial, QString pin);

signals:
    void pinVerified(LoginResult result);

private:
    QFutureWatcher<LoginResult> watcher;
};
