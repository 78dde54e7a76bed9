#include "workflows/pin_verify_model.h"

#include "token/classes/admin_token.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "workflows/connect_checked.h"
#include "workflows/meta_types.h"
#include "services/secure_wipe.h"
#include "workflows/secret_wipe.h"

#include <QtConcurrent>

#include <memory>
#include <string>

PinVerifyModel::PinVerifyModel(QObject *dialog, QObject *parent) : QObject(parent)
{
    registerWorkflowMetaTypes();
    connectChecked(this, SIGNAL(pinVerified(LoginResult)), dialog, SLOT(onPinVerified(LoginResult)));
    requireConnected(connect(&watcher, &QFutureWatcher<LoginResult>::finished, this,
                             [this] { emit pinVerified(watcher.result()); }),
                     "the PIN check's watcher");
}

PinVerifyModel::~PinVerifyModel() { watcher.waitForFinished(); }

void PinVerifyModel::verifyPinAsync(QString serial, QString pin)
{
    // The task keeps a copy of its own, wiped as soon as the task is done
    // with it (or dropped unrun); the caller's copies stay the caller's.
    const std::shared_ptr<QString> secret(new QString(unsharedCopy(pin)), [](QString *text) {
        wipe(*text);
        delete text;
    });
    watcher.setFuture(QtConcurrent::run([this, serial, secret] {
        const LoginResult result = verifyPin(serial, *secret);
        wipe(*secret);
        return result;
    }));
}

LoginResult PinVerifyModel::verifyPin(QString serial, QString pin)
{
    QByteArray utf8 = pin.toUtf8();
    std::string bytes(utf8.constData(), static_cast<size_t>(utf8.size()));
    wipe(utf8);
    LoginResult result = LoginError;
    try {
        const auto admin = TokenMonitor::instance().adminToken();
        // The caller names the token it asked the operator about; a PIN meant
        // for one administrator token is never tried on another.
        result = admin->serial() == serial ? admin->checkPin(bytes) : LoginNoAdminToken;
    } catch (const AdminTokenNotPresent &) {
        result = LoginNoAdminToken;
    } catch (...) {
        // Runs on a pool thread too: nothing may leave it.
        result = LoginError;
    }
    wipe(bytes);
    return result;
}
