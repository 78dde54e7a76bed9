#include "ui/pin_dialog.h"

#include "services/secure_wipe.h"
#include "ui/focus_watcher.h"
#include "ui/progress_indicator.h"
#include "ui/style_sheet.h"
#include "ui_pin_dialog.h"
#include "workflows/meta_types.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kIndicatorSize = 50;
constexpr int kErrorDisplayMs = 1500;
constexpr int kFixedWidth = 358;
constexpr int kMinimumHeight = 100;
constexpr int kDigestKeyWords = 8;

QByteArray randomKey()
{
    QByteArray key(kDigestKeyWords * int(sizeof(quint32)), '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kDigestKeyWords);
    return key;
}

}  // namespace

PinDialog::PinDialog(QWidget *parent)
    : QDialog(parent),
      ui_(new Ui::PinDialog),
      indicator_(nullptr),
      errorTimer_(new QTimer(this)),
      digestKey_(randomKey()),
      focusWatcher_(nullptr)
{
    registerWorkflowMetaTypes();
    ui_->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setStyleSheet(readStyleSheet(":/css/PinDialog.css"));

    indicator_ = new ProgressIndicator(this);
    indicator_->hide();
    ui_->ok->setEnabled(false);
    // The width stays fixed; the height follows the prompt, which takes
    // three lines for a long token label.
    fitHeightToPrompt();

    focusWatcher_ = new FocusWatcher(ui_->pin);
    connect(ui_->showPin, &ClickableLabel::clicked, this, &PinDialog::onShowPinClicked);
    connect(errorTimer_, &QTimer::timeout, this, &PinDialog::showPin);
    connect(focusWatcher_, &FocusWatcher::focusChanged, this, &PinDialog::onPinLoseFocus);
}

PinDialog::~PinDialog() = default;

void PinDialog::fitHeightToPrompt()
{
    QLayout *form = layout();
    form->activate();
    const int needed = form->hasHeightForWidth() ? form->totalHeightForWidth(kFixedWidth)
                                                 : form->totalSizeHint().height();
    setFixedSize(kFixedWidth, std::max(kMinimumHeight, needed));
    indicator_->setGeometry((width() - kIndicatorSize) / 2, (height() - kIndicatorSize) / 2, kIndicatorSize,
                            kIndicatorSize);
}

void PinDialog::setToken(const QString &label, const QString &serial)
{
    if (label.isEmpty() && serial.isEmpty()) {
        ui_->expectedToken->setText(tr("Для доступа к токену\n"));
    } else {
        ui_->expectedToken->setText(
            tr("Введите PIN-код для доступа к токену с меткой «%1»\nи серийным номером %2").arg(label, serial));
        tokenSerial_ = serial;
    }
    fitHeightToPrompt();
}

void PinDialog::reset()
{
    // The field lets go of its text (setText also drops its undo steps),
    // which leaves this copy the only one to wipe.
    QString typed = ui_->pin->text();
    ui_->pin->setText(QString());
    wipe(typed);
    wipe(savedPin_);
    refusedPinDigest_.clear();
    restoreInput();
}

void PinDialog::restoreInput()
{
    errorTimer_->stop();
    ui_->showPin->setEnabled(true);
    ui_->pin->setEchoMode(QLineEdit::Password);
    // The picture tells what a click does: the field is masked again, even
    // when it had been unmasked before the error or the previous use.
    ui_->showPin->setPixmap(QPixmap(":/images/eye-open.png"));
    ui_->pin->setPalette(savedPalette_);
    // The field gets a copy of its own, so the saved one is the only copy
    // of its buffer and its wipe reaches no one else's.
    ui_->pin->setText(unsharedCopy(savedPin_));
    wipe(savedPin_);
    ui_->pin->setReadOnly(false);
    updateOk();
}

QString PinDialog::pin() const
{
    return ui_->pin->text();
}

bool PinDialog::showingError() const
{
    return errorTimer_->isActive();
}

bool PinDialog::verifying() const
{
    return indicator_->isAnimated();
}

void PinDialog::reject()
{
    // The answer to a PIN sent would otherwise arrive after the close and
    // accept the dialog at its next use, with whatever is typed then.
    if (verifying())
        return;
    // No PIN stays behind in the hidden dialog, nor comes back into it when
    // an error display ends.
    reset();
    QDialog::reject();
}

bool PinDialog::isRefusedPin(const QString &pin) const
{
    return !refusedPinDigest_.isEmpty() && pinDigest(pin) == refusedPinDigest_;
}

QByteArray PinDialog::pinDigest(const QString &pin) const
{
    QByteArray utf8 = pin.toUtf8();
    const QByteArray digest = QMessageAuthenticationCode::hash(utf8, digestKey_, QCryptographicHash::Sha256);
    wipe(utf8);
    return digest;
}

bool PinDialog::canSend() const
{
    // While an error text fills the field there is nothing to send.
    const QString text = ui_->pin->text();
    return !text.isEmpty() && !showingError() && !isRefusedPin(text);
}

void PinDialog::updateOk()
{
    ui_->ok->setEnabled(canSend());
}

void PinDialog::on_pin_textChanged(const QString &)
{
    updateOk();
}

void PinDialog::on_ok_clicked()
{
    if (!canSend())
        return;
    setEnabled(false);
    indicator_->show();
    indicator_->raise();
    indicator_->startAnimation();
    emit verifyPin(tokenSerial_, ui_->pin->text());
}

void PinDialog::onPinVerified(LoginResult result)
{
    indicator_->stopAnimation();
    indicator_->hide();
    setEnabled(true);
    switch (result) {
    case LoginOk:
        accept();
        break;
    case LoginWrongPin:
        // The field still holds the PIN sent: the dialog was disabled meanwhile.
        refusedPinDigest_ = pinDigest(ui_->pin->text());
        showError(tr("Неверный PIN-код"));
        break;
    case LoginPinLocked:
        showError(tr("PIN-код заблокирован"));
        break;
    default:
        showError(tr("Неизвестная ошибка"));
    }
}

void PinDialog::showError(const QString &text)
{
    ui_->showPin->setEnabled(false);
    ui_->pin->setFocus(Qt::OtherFocusReason);
    ui_->pin->setEchoMode(QLineEdit::Normal);
    ui_->pin->setReadOnly(true);
    // A second error during the display must not take the first error's
    // text and colours for the typed PIN.
    if (!showingError()) {
        savedPalette_ = ui_->pin->palette();
        savedPin_ = ui_->pin->text();
    }
    QPalette red = savedPalette_;
    red.setColor(QPalette::Text, Qt::red);
    ui_->pin->setPalette(red);
    errorTimer_->start(kErrorDisplayMs);
    ui_->pin->setText(text);
    ui_->ok->setEnabled(false);
}

void PinDialog::showPin()
{
    restoreInput();
}

void PinDialog::onShowPinClicked()
{
    if (ui_->pin->echoMode() == QLineEdit::Password) {
        ui_->pin->setEchoMode(QLineEdit::Normal);
        ui_->showPin->setPixmap(QPixmap(":/images/eye-closed.png"));
    } else {
        ui_->pin->setEchoMode(QLineEdit::Password);
        ui_->showPin->setPixmap(QPixmap(":/images/eye-open.png"));
    }
}

void PinDialog::onPinLoseFocus(bool inFocus)
{
    if (inFocus) {
        ui_->showPin->setStyleSheet("border: 1px solid rgb(221, 34, 51);border-left: 0;");
        return;
    }
    const QColor mid = ui_->pin->palette().color(QPalette::Inactive, QPalette::Mid);
    ui_->showPin->setStyleSheet(QString("border: 1px solid rgb(%1, %2, %3);border-left: 0;")
                                    .arg(mid.red())
                                    .arg(mid.green())
                                    .arg(mid.blue()));
}
