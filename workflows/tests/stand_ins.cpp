/*
 * Records what a model sends to the page or the PIN dialog and plays the operator with preset
 * answers. Slots append to public lists or raise counters for a test to read afterwards. The
 * reconnection and PIN slots can also answer at once by emitting a signal.
 */
#include "workflows/tests/stand_ins.h"

#include "workflows/init_tokens_model.h"
#include "workflows/pin_verify_model.h"

namespace workflowstest {

// Attaching the same model twice would record each signal twice. The reconnection prompt is not
// connected here.
void ViewStandIn::attach(InitTokensModel &model)
{
    connect(&model, &InitTokensModel::askPin, this, &ViewStandIn::askPinNotifyWhenEntered);
    connect(&model, &InitTokensModel::setInitResult, this, &ViewStandIn::setInitResult);
    connect(&model, &InitTokensModel::setProgressTextCaption, this, &ViewStandIn::setProgressTextCaption);
    connect(&model, &InitTokensModel::setProgressTextToken, this, &ViewStandIn::setProgressTextToken);
    connect(&model, &InitTokensModel::raiseAppWindow, this, &ViewStandIn::onRaiseAppWindow);
    connect(&model, &InitTokensModel::saveChangesToConfig, this, &ViewStandIn::onSaveChangesToConfig);
}

void ViewStandIn::showReconnectTokenMessage()
{
    ++reconnectionPrompts;
    // Left unconfirmed, the prompt is still counted.
    if (confirmReconnection)
        emit tokenReconnectionFinished();
}

void ViewStandIn::askPinNotifyWhenEntered(QString serial, QString label)
{
    pinRequests.emplace_back(serial, label);
    // A set pinCheck overrides enterPin: any result but LoginOk leads to Cancelled, recorded in
    // results beside the model's own.
    const bool accepted = pinCheck ? pinCheck->verifyPin(serial, pin) == LoginOk : enterPin;
    if (accepted)
        emit pinEntered();
    else
        setInitResult(QString(), Cancelled);
}

void ViewStandIn::setInitResult(QString text, InitTokenViewState result) { results.emplace_back(text, result); }

void ViewStandIn::setProgressTextCaption(QString text) { captions.push_back(text); }

void ViewStandIn::setProgressTextToken(QString serial, QString text) { tokenTexts.emplace_back(serial, text); }

void ViewStandIn::onRaiseAppWindow() { ++raised; }

void ViewStandIn::onSaveChangesToConfig() { ++saveRequests; }

void PinDialogStandIn::onPinVerified(LoginResult result) { verified.push_back(result); }

}  // namespace workflowstest
