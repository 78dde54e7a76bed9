// The page's side of an initialisation run: the checks when the operator
// presses start, the hand-over to the model, the administrator PIN with its
// per-serial cache, the manual-reconnection prompt, the progress text and
// the result.
#include "ui/init_tokens_view.h"

#include "files/model/bs_table_model.h"
#include "services/qtprinter/qt_envelope_printer.h"
#include "services/secure_wipe.h"
#include "token/classes/token_monitor.h"
#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"
#include "ui/firmware_table_model.h"
#include "ui/pin_dialog.h"
#include "ui/reconnect_message_box.h"
#include "ui/widget_helpers.h"
#include "ui_init_tokens_view.h"
#include "workflows/init_mode.h"
#include "workflows/init_tokens_model.h"
#include "workflows/pin_verify_model.h"

#include <QMessageBox>

void InitTokensView::on_startTokenInitBtn_clicked()
{
    if (isFullMode()) {
        if (!caModel_->allValid()) {
            refuseStart(tr("Не все сертификаты УЦ действительны, имеют цепочку доверия,\n"
                           "или часть находится в списке отзыва"));
            return;
        }
        if (!crlModel_->allValid()) {
            refuseStart(tr("Не для всех CRL-файлов найден сертификат издателя"));
            return;
        }
        if (!ensureBsTableValid()) {
            refuseStart(tr("Не все поля бизнес-систем заполнены. Необходимо их заполнить"));
            return;
        }
    }
    if (!rootModel_->allValid()) {
        refuseStart(tr("Не все корневые сертификаты действительны,\nили часть находится в списке отзыва"));
        return;
    }
    if (rootModel_->certificatesToInstall().empty()) {
        setInitResult(tr("Добавьте хотя бы один корневой сертификат"), Error);
        return;
    }
    if (firmwareModel_->images().empty()) {
        setInitResult(tr("Необходимо выбрать хотя бы одну прошивку"), Error);
        return;
    }
    if (!printer_) {
        QMessageBox::warning(this, windowTitle(),
                             tr("Принтер не выбран, инициализация невозможна.\nВыберите принтер в окне по кнопке "
                                "\"ВЫБРАТЬ ПРИНТЕР...\" и повторите попытку"));
        return;
    }
    handOverInputs();
}

void InitTokensView::handOverInputs()
{
    const bool full = isFullMode();
    QByteArray listText;
    try {
        listText = bsModel_->toListBytes();
    } catch (const std::exception &e) {
        // A row that would not read back as written: the full run would sign
        // and write it, the partial one does not use the list text.
        if (full) {
            refuseStart(QString::fromUtf8(e.what()));
            return;
        }
    }
    initModel_->setInitMode(full ? InitModeFull : InitModePartial);
    initModel_->setPrinter(envelopePrinter_.get());
    initModel_->setCertificates(rootModel_->certificatesToInstall(), caModel_->certificatesToInstall());
    initModel_->setCrls(crlModel_->crls());
    initModel_->setBusinessSystems(listText, bsModel_->rowsWithThumbprints());
    initModel_->setProfilesCount(profilesCount_);
    // The run keeps a pointer to the table's own list; the page stays
    // disabled, so the list stays as it is, until the run has ended.
    initModel_->setFirmwares(&firmwareModel_->images());
    ui_->tokenInitStatus->clear();
    emit disableMainWnd(true);
    emit processing(true);
    emit initToken();
}

void InitTokensView::refuseStart(const QString &text)
{
    ui_->tokenInitStatus->setText(tr("Ошибка инициализации"));
    setPropertyAndRepolish(ui_->tokenInitStatus, "result", "false");
    showPlainBox(text);
    emit disableMainWnd(false);
    emit processing(false);
}

void InitTokensView::showPlainBox(const QString &text)
{
    QMessageBox box(this);
    box.setWindowTitle(windowTitle());
    // Model texts carry exception texts: never interpreted as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool InitTokensView::ensureBsTableValid()
{
    if (bsModel_->allFieldsFilled())
        return true;
    const QModelIndex cell = bsModel_->firstEmptyCell();
    ui_->bsTableView->scrollTo(cell);
    ui_->bsTableView->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::SelectCurrent);
    ui_->bsTableView->edit(cell);
    return false;
}

void InitTokensView::askPinNotifyWhenEntered(QString serial, QString label)
{
    if (askPin(serial, label))
        emit pinEntered();
    else
        setInitResult(QString(), Cancelled);
}

bool InitTokensView::askPin(QString serial, QString label)
{
    const auto cached = pinCache_.find(serial);
    if (cached != pinCache_.end()) {
        // A real login: a PIN changed on the token since costs one attempt.
        const LoginResult result = pinVerifyModel_->verifyPin(serial, cached->second);
        if (result == LoginOk)
            return true;
        // The token refused it: trying it again would spend its attempts
        // until the PIN locks.
        if (result == LoginWrongPin || result == LoginPinLocked)
            forgetCachedPin(serial);
    }
    pinDialog_->reset();
    pinDialog_->setToken(label, serial);
    pinDialog_->setEnabled(true);
    const bool accepted = pinDialog_->exec() == QDialog::Accepted;
    QString pin = accepted ? pinDialog_->pin() : QString();
    // The field lets go of its copy, so the cache holds the only one.
    pinDialog_->reset();
    if (!accepted)
        return false;
    forgetCachedPin(serial);
    pinCache_[serial] = pin;
    wipe(pin);
    return true;
}

void InitTokensView::forgetCachedPin(const QString &serial)
{
    const auto cached = pinCache_.find(serial);
    if (cached == pinCache_.end())
        return;
    wipe(cached->second);
    pinCache_.erase(cached);
}

void InitTokensView::showReconnectTokenMessage()
{
    ReconnectMessageBox box([] { return TokenMonitor::instance().userTokenCount(); }, this);
    connect(&TokenMonitor::instance(), &TokenMonitor::tokenCountChanged, &box, &ReconnectMessageBox::update,
            Qt::QueuedConnection);
    box.exec();
    // However the prompt was closed: the run waits for this.
    emit tokenReconnectionFinished();
}

void InitTokensView::setProgressTextCaption(QString text)
{
    emit setProgressText(progressText_.setCaption(text));
}

void InitTokensView::setProgressTextToken(QString serial, QString text)
{
    emit setProgressText(progressText_.setTokenLine(serial, text));
}

void InitTokensView::resetProgressTokens()
{
    emit setProgressText(progressText_.dropTokenLines());
}

void InitTokensView::setInitResult(QString text, InitTokenViewState result)
{
    if (result == Cancelled) {
        emit disableMainWnd(false);
        emit processing(false);
        return;
    }
    const bool failed = result == Error;
    ui_->tokenInitStatus->setText(failed ? tr("Ошибка инициализации") : tr("Успешная инициализация"));
    setPropertyAndRepolish(ui_->tokenInitStatus, "result", failed ? "false" : "true");
    showPlainBox(text);
    emit disableMainWnd(false);
    emit processing(false);
}
