// The page's form, its construction, the lock and mode switches, the
// profile buttons and the printer choice.
#include "ui/init_tokens_view.h"

#include "files/model/bs_table_model.h"
#include "services/qtprinter/qt_envelope_printer.h"
#include "services/secure_wipe.h"
#include "token/classes/token_monitor.h"
#include "ui/cert_table_model.h"
#include "ui/certificate_validators.h"
#include "ui/crl_table_model.h"
#include "ui/firmware_table_model.h"
#include "ui/pin_dialog.h"
#include "ui/signal_merge.h"
#include "ui/validation_runner.h"
#include "ui/widget_helpers.h"
#include "ui_init_tokens_view.h"
#include "workflows/init_tokens_model.h"
#include "workflows/pin_verify_model.h"

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QParallelAnimationGroup>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPropertyAnimation>

namespace {

constexpr int kExpandMs = 100;

}  // namespace

InitTokensView::InitTokensView(QWidget *parent) : QWidget(parent), ui_(new Ui::InitTokensView)
{
    ui_->setupUi(this);
    // The page's message boxes take this as their title.
    setWindowTitle(QApplication::applicationName());

    Settings &settings = Settings::instance();
    connect(&settings, &Settings::warningPeriodDays, this, [this](int days) { warnDays_ = days; });
    // The monitor emits from its own threads.
    connect(&TokenMonitor::instance(), &TokenMonitor::adminTokenConnected, this,
            &InitTokensView::adminTokenConnected, Qt::QueuedConnection);

    pinDialog_ = new PinDialog(this);
    pinVerifyModel_ = new PinVerifyModel(pinDialog_, this);
    connect(pinDialog_, &PinDialog::verifyPin, pinVerifyModel_, &PinVerifyModel::verifyPinAsync);

    // The model connects initToken, pinEntered, tokenReconnectionFinished and
    // its requestManualReconnection itself.
    initModel_ = new InitTokensModel(this);
    connect(initModel_, &InitTokensModel::askPin, this, &InitTokensView::askPinNotifyWhenEntered);
    connect(initModel_, &InitTokensModel::setInitResult, this, &InitTokensView::setInitResult);
    connect(initModel_, &InitTokensModel::setProgressTextCaption, this, &InitTokensView::setProgressTextCaption);
    connect(initModel_, &InitTokensModel::setProgressTextToken, this, &InitTokensView::setProgressTextToken);
    connect(initModel_, &InitTokensModel::raiseAppWindow, this, &QWidget::raise);
    connect(initModel_, &InitTokensModel::raiseAppWindow, this, &InitTokensView::resetProgressTokens);

    // The signals emitted at the end of the constructor run slots that use these models and the
    // expand animation, so both must exist by then.
    createModels();
    setUpTables();
    connectInputSources();

    setUpExpandAnimation();
    ui_->fullInitModeSwitcher->setEnabled(false);
    connect(ui_->fullInitModeSwitcher, &Switcher::clicked, this, &InitTokensView::onModeSwitched);

    ui_->tokenInitStatus->clear();
    setPropertyAndRepolish(ui_->tokenInitStatus, "result", "true");

    connect(&settings, &Settings::recentlyUsedFiles, this, &InitTokensView::setRecentlyUsedFiles);
    connect(&settings, &Settings::printerName, this, &InitTokensView::onSettingsPrinterName);
    setUpProfileButtons();
    connect(initModel_, &InitTokensModel::saveChangesToConfig, this, &InitTokensView::saveChanges);

    // The checks start once the settings are read and both certificate
    // tables are filled from the database.
    inputsReady_ = new SignalMerge(this);
    inputsReady_->addSignal(&settings, SIGNAL(readSettingsFinished()));
    inputsReady_->addSignal(rootModel_, SIGNAL(fillingFromDatabaseFinished()));
    inputsReady_->addSignal(caModel_, SIGNAL(fillingFromDatabaseFinished()));
    connect(inputsReady_, &SignalMerge::merged, this, &InitTokensView::setUpValidation);

    // Full mode and locked to begin with.
    emit ui_->fullInitModeSwitcher->clicked(true);
    // Emitting runs the slots just as a click would: onModeSwitched(true) starts opening the full
    // section, and on_uiLocker_clicked(true), which setupUi() connects by its name, disables the
    // controls and makes the tables read-only.
    emit ui_->uiLocker->clicked(true);
}

// The order matters. Left to Qt, the child models would be deleted by the QWidget destructor,
// after members such as printer_ and validators_ are gone; the explicit deletes bring that
// forward. A deleted child leaves its parent's list, so it is not deleted twice.
InitTokensView::~InitTokensView()
{
    // The checks first: their tasks use the tables and the validators.
    if (validationRunner_)
        validationRunner_->stop();
    // A run uses the printer, the firmware images and the page's models to
    // its end, a PIN check the token: wait for both while all of it exists.
    delete initModel_;
    delete pinVerifyModel_;
    // Clearing the map alone would free the memory with its old contents still in it.
    for (auto &entry : pinCache_)
        wipe(entry.second);
    pinCache_.clear();
}

void InitTokensView::createModels()
{
    rootModel_ = new CertTableModel(this);
    caModel_ = new CertTableModel(this);
    bsModel_ = new BsTableModel(this);
    crlModel_ = new CrlTableModel(this);
    firmwareModel_ = new FirmawareTableModel(this);
    // A check that fails to run shows its box from the GUI thread; the task
    // thread only hands the text over.
    validators_ = std::make_unique<CertificateValidators>([this](const QString &text) {
        // The text is captured by value because the call runs later, from the GUI thread's event
        // loop. With the page as context, a call still queued when the page is destroyed is
        // dropped.
        QMetaObject::invokeMethod(this, [this, text] { showValidationFailure(text); }, Qt::QueuedConnection);
    });
}

// Animates the minimum and maximum height together, so that the layout has no freedom to choose
// another height on the way: with an open height of 400, both stand at about 200 after half the
// time. The open height is measured once, here; contents that grow later do not change it. The
// section starts closed, at height 0.
void InitTokensView::setUpExpandAnimation()
{
    const int openHeight = ui_->scrollAreaWidgetContents->sizeHint().height();
    expandAnimation_ = new QParallelAnimationGroup(this);
    for (const char *property : {"maximumHeight", "minimumHeight"}) {
        auto *animation = new QPropertyAnimation(ui_->fullInitSection, property, expandAnimation_);
        animation->setDuration(kExpandMs);
        animation->setStartValue(0);
        animation->setEndValue(openHeight);
        expandAnimation_->addAnimation(animation);
    }
    ui_->fullInitSection->setMinimumHeight(0);
    ui_->fullInitSection->setMaximumHeight(0);
}

void InitTokensView::setUpProfileButtons()
{
    const std::array<QAbstractButton *, 5> buttons{ui_->onePinBtn, ui_->twoPinsBtn, ui_->threePinsBtn,
                                                   ui_->fourPinsBtn, ui_->fivePinsBtn};
    for (int i = 0; i < 5; ++i) {
        // Whatever the state: an exclusive group toggles the unchecked
        // button first, so the checked one has the last word.
        connect(buttons[static_cast<size_t>(i)], &QAbstractButton::toggled, this, [this, i](bool) {
            // Going from one PIN to three, the first button's toggled(false) stores 1 and then the
            // third button's toggled(true) stores 3. Testing the argument is therefore not needed
            // for the right final value.
            profilesCount_ = i + 1;
            Settings::instance().setProfilesCount(i + 1);
        });
    }
    connect(&Settings::instance(), &Settings::profilesCount, this, &InitTokensView::onSettingsProfilesCount);
}

void InitTokensView::onSettingsProfilesCount(int count)
{
    const std::array<QAbstractButton *, 4> buttons{ui_->onePinBtn, ui_->twoPinsBtn, ui_->threePinsBtn,
                                                   ui_->fourPinsBtn};
    // A count of 3 checks buttons[2], the three-PIN button; 0, 5 or 12 all select five PINs.
    // Checking a button that was unchecked fires the toggled handler, which updates profilesCount_
    // and writes the count back to the settings.
    if (count >= 1 && count <= 4)
        buttons[static_cast<size_t>(count - 1)]->setChecked(true);
    else
        ui_->fivePinsBtn->setChecked(true);
}

// The position in this list is the key: lockedEnabledStates_[i] belongs to entry i here, so both
// users of the list rely on its order staying the same between calls. A new control needs
// kLockedControlCount raised with it; a count larger than the list would leave null pointers that
// the lock then dereferences.
std::array<QAbstractButton *, InitTokensView::kLockedControlCount> InitTokensView::lockedControls() const
{
    return {ui_->addBs,          ui_->addCaCertBtn, ui_->addRootCertBtn, ui_->chooseCrlBtn,
            ui_->chooseFirmwareBtn, ui_->fivePinsBtn,  ui_->fourPinsBtn,   ui_->onePinBtn,
            ui_->openBsCmsBtn,   ui_->saveBsToCmsBtn, ui_->threePinsBtn,  ui_->twoPinsBtn};
}

void InitTokensView::on_uiLocker_clicked(bool isOn)
{
    const auto controls = lockedControls();
    if (isOn) {
        // A second lock keeps what the first one remembered: the controls are
        // disabled by then, and remembering that would leave them disabled
        // for good.
        if (!locked_) {
            for (size_t i = 0; i < controls.size(); ++i)
                lockedEnabledStates_[i] = controls[i]->isEnabled();
        }
        for (QAbstractButton *control : controls)
            control->setEnabled(false);
    } else {
        for (size_t i = 0; i < controls.size(); ++i)
            controls[i]->setEnabled(lockedEnabledStates_[i]);
        // Never a fifth image, whatever was remembered.
        if (static_cast<int>(firmwareModel_->images().size()) >= kMaxFirmwareImages)
            ui_->chooseFirmwareBtn->setEnabled(false);
    }
    // Set only now, because the lock branch has to see whether the page was locked before this
    // call.
    locked_ = isOn;
    // The mode switcher is not among lockedControls(): it simply follows the lock, with no
    // remembered state.
    ui_->fullInitModeSwitcher->setEnabled(!isOn);
    setTablesEditable(!isOn);
}

void InitTokensView::setLockableEnabled(QAbstractButton *control, bool enabled)
{
    if (!locked_) {
        control->setEnabled(enabled);
        return;
    }
    // Locked: the control stays disabled and gets the state when unlocked.
    const auto controls = lockedControls();
    // Enabling a button while locked only stores true here, and on_uiLocker_clicked(false) applies
    // it. The control must be one of lockedControls(); for another the loop finds no entry and the
    // request has no effect.
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i] == control)
            lockedEnabledStates_[i] = enabled;
}

// Read-only mode stops the delegates from opening editors but does not reach the header, a widget
// of its own, so the headers of the first three tables are disabled separately. The firmware table
// also greys its cells.
void InitTokensView::setTablesEditable(bool editable)
{
    for (QTableView *view : std::initializer_list<QTableView *>{ui_->bsTableView, ui_->caCertTableView,
                                                               ui_->rootCertTableView})
        view->horizontalHeader()->setEnabled(editable);
    for (HighlightHoverRowTableView *view : std::initializer_list<HighlightHoverRowTableView *>{
             ui_->bsTableView, ui_->caCertTableView, ui_->rootCertTableView, ui_->crlTableView,
             ui_->firmwareTableView})
        view->setReadOnly(!editable);
}

bool InitTokensView::isFullMode() const
{
    return ui_->fullInitModeSwitcher->isOn();
}

void InitTokensView::onModeSwitched(bool full)
{
    // One animation serves both ways: backward plays the same heights from the open one down to 0.
    // It is stopped first so that a switch during a running animation starts a new one in the new
    // direction. start() returns at once, so the rest of the slot does not wait for the movement.
    expandAnimation_->stop();
    expandAnimation_->setDirection(full ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    expandAnimation_->start();
    ui_->fullInitCaption->setPixmap(QPixmap(full ? ":/images/full-init-on" : ":/images/full-init-off"));
    setPropertyAndRepolish(ui_->fullInitDescription, "inactive", full ? "false" : "true");
    ui_->initMode->setText(full ? tr("Выбрана полная инициализация") : tr("Выбрана частичная инициализация"));
    // Partial mode turns the checks of the CA certificate and CRL tables off; the root certificate
    // table is not touched here.
    caModel_->setCheckEnabled(full);
    crlModel_->setCheckEnabled(full);
    if (!full) {
        emit minimizeWindowHeight();
        return;
    }
    validateCertsUsingCrls();
    emit maximizeWindowHeight();
}

// InitTokensModel has connected itself to this signal, so the page only emits it.
void InitTokensView::releaseReconnectionWait() { emit tokenReconnectionFinished(); }

void InitTokensView::onVScroll(int pos)
{
    lastScrollPosition_ = pos;
}

void InitTokensView::on_choosePrinterBtn_clicked()
{
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        QMessageBox::information(this, windowTitle(), tr("Нет доступных принтеров, инициализация будет невозможна"));
        holdPrinter(nullptr);
        return;
    }
    QString chosen;
    {
        // The dialog works directly on the printer it is given, the held one or a temporary. The
        // inner block ends the dialog before holdPrinter() below destroys the held printer; only
        // the name is carried out. Cancelling returns with the current printer still held.
        QPrinter own;
        QPrintDialog dialog(printer_ ? printer_.get() : &own, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        chosen = dialog.printer()->printerName();
    }
    holdPrinter(std::make_unique<QPrinter>(QPrinterInfo::printerInfo(chosen), QPrinter::ScreenResolution));
    showPrinterName(chosen);
}

void InitTokensView::onSettingsPrinterName(const QString &name)
{
    const QPrinterInfo named = QPrinterInfo::printerInfo(name);
    // The saved printer may no longer exist on this computer, in which case its info is null. The
    // system's default printer is then tried, and without one the label says that none is chosen.
    if (!name.isEmpty() && !named.isNull()) {
        holdPrinter(std::make_unique<QPrinter>(named, QPrinter::ScreenResolution));
        showPrinterName(name);
        return;
    }
    const QString defaultName = QPrinterInfo::defaultPrinterName();
    if (!QPrinterInfo::availablePrinterNames().isEmpty() && !defaultName.isEmpty()) {
        holdPrinter(std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::ScreenResolution));
        showPrinterName(defaultName);
        return;
    }
    ui_->currentPrinter->setText(tr("<принтер не выбран>"));
}

// The envelope printer is built on *printer_, so it must go before the printer it refers to is
// replaced, and a new one is made only after the move. Null leaves the page with neither.
void InitTokensView::holdPrinter(std::unique_ptr<QPrinter> printer)
{
    envelopePrinter_.reset();
    printer_ = std::move(printer);
    if (printer_)
        envelopePrinter_ = std::make_unique<QtEnvelopePrinter>(*printer_);
}

void InitTokensView::showPrinterName(const QString &name)
{
    const QFontMetrics metrics(ui_->currentPrinter->font());
    // Only the label is shortened, to the width the choose button asks for, so a long name does
    // not widen the page; printer_ is not affected.
    ui_->currentPrinter->setText(metrics.elidedText(name, Qt::ElideRight, ui_->choosePrinterBtn->sizeHint().width()));
}
