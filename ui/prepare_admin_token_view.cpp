/*
 * Drives the two token steps from cached flags that the token monitor's signals keep current. A
 * button handler checks its flag, collects the input and, once nothing can be cancelled any more,
 * disables the main window and emits the signal that starts the work. The model's signals come
 * back to the progress and result slots. A result slot enables the window again, shows the outcome
 * in the step's label and in the overlay, and on success tells listeners that the administrator
 * certificate changed.
 */
#include "ui/prepare_admin_token_view.h"

#include "platform/filemanager/file_manager.h"
#include "token/classes/token_monitor.h"
#include "ui/pkcs10_request_form.h"
#include "ui/progress_indicator.h"
#include "ui/status_overlay.h"
#include "ui/widget_helpers.h"
#include "ui_prepare_admin_token_view.h"
#include "workflows/prepare_admin_token_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>

namespace {

constexpr int kOverlayMessageMs = 2000;
// The exact link target a status text must carry to open the request's folder; other targets are
// ignored.
const char kShowRequestLink[] = "#showRequestInExplorer";

}  // namespace

PrepareAdminTokenView::PrepareAdminTokenView(QWidget *parent)
    : QWidget(parent), ui_(new Ui::PrepareAdminTokenView), cover_(this), model_(nullptr)
{
    ui_->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName());
    connect(cover_.overlay(), &StatusOverlay::linkActivated, this,
            &PrepareAdminTokenView::on_requestStatus_linkActivated);

    // The page is the model's parent and deletes it, so the pointer given out by model() is valid
    // only as long as the page lives.
    model_ = new PrepareAdminTokenModel(this);
    connect(model_, &PrepareAdminTokenModel::showProgressIndicator, this, &PrepareAdminTokenView::showProgressIndicator);
    connect(model_, &PrepareAdminTokenModel::setFormatAndRequestGenResult, this,
            &PrepareAdminTokenView::setFormatAndRequestGenResult);
    connect(model_, &PrepareAdminTokenModel::setImportCertificateResult, this,
            &PrepareAdminTokenView::setImportCertificateResult);
    connect(model_, &PrepareAdminTokenModel::setProgressText, this, &PrepareAdminTokenView::setProgressText);
    // The monitor is shared and not owned by the page; Qt drops these connections when the page is
    // destroyed.
    TokenMonitor &monitor = TokenMonitor::instance();
    connect(&monitor, &TokenMonitor::adminTokenConnected, this, &PrepareAdminTokenView::adminTokenConnected);
    connect(&monitor, &TokenMonitor::tokenCountChanged, this, &PrepareAdminTokenView::adminTokenCandidateConnected);

    ui_->requestStatus->hide();
    ui_->writeCertStatus->hide();
    // A monitor that finds no token at all never reports a count change:
    // without this the first press would show an empty status.
    evaluateCandidate();
}

PrepareAdminTokenView::~PrepareAdminTokenView() = default;

// Sets the flag and its message together: the message is empty exactly when the request step may
// start. Having no candidate is tested before the count, so three connected tokens with a
// candidate among them ask the operator to unplug all but one, while no candidate asks for a
// token.
void PrepareAdminTokenView::evaluateCandidate()
{
    TokenMonitor &monitor = TokenMonitor::instance();
    if (!monitor.hasAdminCandidate()) {
        singleCandidate_ = false;
        candidateMessage_ = tr("Подключите токен");
    } else if (monitor.tokenCount() == 1) {
        singleCandidate_ = true;
        candidateMessage_.clear();
    } else {
        singleCandidate_ = false;
        candidateMessage_ = tr("Отключите все токены, кроме одного");
    }
    candidateIsAdmin_ = monitor.hasAdminToken();
}

// Refreshes the cached situation on a count change and shows a refusal in the label alone; the
// overlay is left for answers to a button press.
void PrepareAdminTokenView::adminTokenCandidateConnected()
{
    evaluateCandidate();
    if (singleCandidate_) {
        ui_->requestStatus->hide();
        return;
    }
    ui_->requestStatus->setText(candidateMessage_);
    setPropertyAndRepolish(ui_->requestStatus, "result", "false");
    ui_->requestStatus->show();
}

// Keeps the flag that lets the certificate import start. It is false until the monitor reports a
// token, so an earlier press of the import button gets the refusal text.
void PrepareAdminTokenView::adminTokenConnected(bool connected, QString)
{
    if (connected) {
        ui_->writeCertStatus->hide();
    } else {
        ui_->writeCertStatus->setText(tr("Подключите токен Администратора"));
        ui_->writeCertStatus->show();
    }
    setPropertyAndRepolish(ui_->writeCertStatus, "result", connected ? "true" : "false");
    adminTokenPresent_ = connected;
}

void PrepareAdminTokenView::on_formatAndRequestCertBtn_clicked()
{
    if (!singleCandidate_) {
        emit disableMainWnd(false);
        showStatus(ui_->requestStatus, candidateMessage_, false);
        return;
    }
    // The operator has to confirm before a token that already serves as the administrator's is
    // formatted.
    if (candidateIsAdmin_ &&
        QMessageBox::question(this, windowTitle(),
                              tr("Похоже, что вставленный токен уже является токеном Администратора. Продолжить?"),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::No)
        return;
    Pkcs10RequestForm form;
    if (form.exec() != QDialog::Accepted)
        return;
    // The window is disabled only after both dialogs, so cancelling either one leaves it usable.
    // The accepted form has a common name, which requestFields() needs in order not to throw.
    emit disableMainWnd(true);
    emit startFormatAndRequestGen(form.requestFields());
}

void PrepareAdminTokenView::on_writeCertIntoTokenBtn_clicked()
{
    if (!adminTokenPresent_) {
        emit disableMainWnd(false);
        showStatus(ui_->writeCertStatus, tr("Подключите токен Администратора"), false);
        return;
    }
    // Qt's own dialog separates the patterns with blanks; with semicolons it
    // would list no file at all.
    const QString file = QFileDialog::getOpenFileName(this, tr("Выбор корневого сертификата"), QString(),
                                                      tr("Сертификат X.509") + QStringLiteral("(*.cer *.crt *.pem)"));
    if (file.isEmpty())
        return;
    emit disableMainWnd(true);
    emit importCertificate(file);
}

// The window is enabled before the status is shown, on failure as well as on success; the erased
// signal follows only a success.
void PrepareAdminTokenView::setFormatAndRequestGenResult(QString text, bool success)
{
    emit disableMainWnd(false);
    showStatus(ui_->requestStatus, text, success);
    if (success)
        emit adminCertWasErased();
}

void PrepareAdminTokenView::setImportCertificateResult(QString text, bool success)
{
    emit disableMainWnd(false);
    showStatus(ui_->writeCertStatus, text, success);
    if (success)
        emit adminCertWasImported();
}

void PrepareAdminTokenView::showStatus(QLabel *label, const QString &text, bool success)
{
    label->setText(text);
    setPropertyAndRepolish(label, "result", success ? "true" : "false");
    label->show();
    showOverlayMessage(text, height() / 2);
    // The label keeps the text after the overlay is hidden. The overlay is the timer's context, so
    // a shot still pending when it is destroyed is dropped.
    QTimer::singleShot(kOverlayMessageMs, cover_.overlay(), &QWidget::hide);
}

void PrepareAdminTokenView::setProgressText(QString text) { cover_.showTextBelowIndicator(text); }

void PrepareAdminTokenView::showProgressIndicator(bool show)
{
    // Disabling the page also disables its child widgets, so neither button can start a second
    // step while the work runs.
    setEnabled(!show);
    cover_.setTurning(show);
}

void PrepareAdminTokenView::showOverlayMessage(const QString &text, int top) { cover_.showText(text, top); }

void PrepareAdminTokenView::on_requestStatus_linkActivated(const QString &link)
{
    if (link == QLatin1String(kShowRequestLink))
        filemanager::showFileInFolder(QDir::toNativeSeparators(PrepareAdminTokenModel::requestFilePath()));
}

void PrepareAdminTokenView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window; only
    // a show made by the program counts as the first one.
    if (!event->spontaneous())
        shown_ = true;
}

void PrepareAdminTokenView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Before the first show only the spinner is centred; there is no overlay text to place again
    // yet.
    if (!shown_) {
        cover_.centreIndicator();
        return;
    }
    // The overlay text is placed again by the new size: below the spinner while it turns,
    // otherwise at half the page height, as showStatus() places it.
    cover_.followResize([this] {
        if (cover_.indicator()->isAnimated())
            cover_.showTextBelowIndicator(cover_.overlay()->text());
        else
            showOverlayMessage(cover_.overlay()->text(), height() / 2);
    });
}
