#pragma once
// Asks for the user PIN of the administrator token and closes with success
// only once the token accepted it. OK emits verifyPin(serial, pin); the PIN
// check answers with onPinVerified(result). A refused PIN is shown for 1.5 s
// in red in the PIN field itself, after which the typed PIN comes back for
// correction; OK and Enter do nothing meanwhile, so the error text never
// goes to the token as a PIN. A PIN the token called wrong is not sent
// again: OK and Enter wait until the field holds a different one, since each
// try costs one of the token's few attempts.
//
// The owner prepares it with reset() and setToken() before each use, runs
// it modally and reads the accepted PIN with pin().
#include "token/classes/login_result.h"

#include <QByteArray>
#include <QDialog>
#include <QPalette>
#include <QScopedPointer>
#include <QString>

class FocusWatcher;
class ProgressIndicator;
class QTimer;

namespace Ui {
class PinDialog;
}

class PinDialog : public QDialog {
    Q_OBJECT
public:
    explicit PinDialog(QWidget *parent = nullptr);
    ~PinDialog() override;

    // Both empty: a generic prompt, and the serial sent stays as it was.
    void setToken(const QString &label, const QString &serial);
    void reset();
    QString pin() const;
    void showError(const QString &text);

    // Closing (Escape, the window's close button) clears the PIN; while the
    // token checks a PIN the dialog waits for the answer and stays open.
    void reject() override;

signals:
    void verifyPin(QString tokenSerial, QString pin);

public slots:
    void on_ok_clicked();
    void on_pin_textChanged(const QString &text);
    void onShowPinClicked();
    void onPinVerified(LoginResult result);
    // Ends the error display: the typed PIN comes back, masked and editable.
    void showPin();
    void onPinLoseFocus(bool inFocus);

private:
    bool showingError() const;
    bool verifying() const;
    // Whether `pin` is the one the token last called wrong.
    bool isRefusedPin(const QString &pin) const;
    QByteArray pinDigest(const QString &pin) const;
    bool canSend() const;
    void updateOk();
    // The masked, editable field with the saved PIN, the error display over.
    void restoreInput();
    void fitHeightToPrompt();

    const QScopedPointer<Ui::PinDialog> ui_;
    ProgressIndicator *indicator_;
    QTimer *errorTimer_;
    // The typed PIN while an error text fills the field; wiped when it is
    // back in the field.
    QString savedPin_;
    // A keyed digest of the PIN the token last called wrong, not the PIN.
    QByteArray refusedPinDigest_;
    const QByteArray digestKey_;
    QString tokenSerial_;
    QPalette savedPalette_;
    FocusWatcher *focusWatcher_;
};
