#pragma once
// Stand-ins for the initialisation page and the PIN dialog: objects with the
// signals and slots the models connect to by signature, recording what
// reaches them.
#include "workflows/init_token_view_state.h"
#include "token/classes/login_result.h"

#include <QObject>
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

class InitTokensModel;
class PinVerifyModel;

namespace workflowstest {

class ViewStandIn : public QObject {
    Q_OBJECT
public:
    // Connects the model's signals to this view's slots, as the page does.
    void attach(InitTokensModel &model);

    // Answer to a manual-reconnection prompt: confirm at once.
    bool confirmReconnection = true;
    // Answer to askPin, as the page gives it: with a PIN check, the PIN is
    // checked on the token first and a refused one cancels the request;
    // without one, enterPin says whether the operator enters a PIN.
    PinVerifyModel *pinCheck = nullptr;
    QString pin;
    bool enterPin = true;

    int reconnectionPrompts = 0;
    std::vector<std::pair<QString, QString>> pinRequests;  // serial, label
    std::vector<std::pair<QString, InitTokenViewState>> results;
    std::vector<QString> captions;
    std::vector<std::pair<QString, QString>> tokenTexts;  // serial, text, in arrival order
    int raised = 0;
    int saveRequests = 0;

public slots:
    void showReconnectTokenMessage();
    void askPinNotifyWhenEntered(QString serial, QString label);
    void setInitResult(QString text, InitTokenViewState result);
    void setProgressTextCaption(QString text);
    void setProgressTextToken(QString serial, QString text);
    void onRaiseAppWindow();
    void onSaveChangesToConfig();

signals:
    void initToken();
    void pinEntered();
    void tokenReconnectionFinished();
};

// A page without the manual-reconnection slot.
class IncompleteViewStandIn : public QObject {
    Q_OBJECT
signals:
    void initToken();
    void pinEntered();
    void tokenReconnectionFinished();
};

class PinDialogStandIn : public QObject {
    Q_OBJECT
public:
    std::vector<LoginResult> verified;

public slots:
    void onPinVerified(LoginResult result);
};

}  // namespace workflowstest
