/*
 * Joins the token monitor, the database accessor and the three pages to one window; the
 * constructor makes all the connections once the form is set up. Work that covers the window goes
 * through showProgressIndicator and setProgressText, and uncovering takes both
 * showProgressIndicator(false) and hideOverlay. The device refresh runs on the global thread pool
 * and comes back through refreshWatcher_, and closeEvent asks the same pool whether the window may
 * close. fitToScreen and changeEvent record the height to which minimizeWindowHeight later
 * returns.
 */
#include "ui/main_window.h"

#include "services/action_log.h"
#include "services/database_accessor.h"
#include "services/device_service.h"
#include "services/registry_cleanup.h"
#include "services/settings.h"
#include "token/classes/token_monitor.h"
#include "ui/firmware_update_view.h"
#include "ui/init_tokens_view.h"
#include "ui/plain_message_box.h"
#include "ui/prepare_admin_token_view.h"
#include "ui/status_overlay.h"
#include "ui/style_sheet.h"
#include "ui/widget_helpers.h"
#include "ui_main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdio>
#include <exception>

namespace {

// These are indexes into the views stack, so they must follow the order of its pages in the form.
enum Page { InitTokensPage = 0, PrepareAdminTokenPage = 1, FirmwareUpdatePage = 2 };

constexpr int kSmallScreenHeight = 768;
constexpr int kHeightAnimationMs = 150;

// The device refresh, on a thread of the global pool: the readers are
// restarted through the device service, then the slots are scanned again
// whatever the service answered.
bool refreshDevices()
{
    try {
        ActionLog::instance().append(MainWindow::tr("Ручное обновление количества токенов"));
        const bool restarted = restartAllDevices();
        const bool rescanned = TokenMonitor::instance().rescan();
        return restarted && rescanned;
    } catch (const std::exception &) {
        // Nothing may leave a pool task; the count follows the monitor anyway.
        return false;
    }
}

}  // namespace

// The monitor and the accessor are only connected to here, neither stored nor owned; later counts
// are read from TokenMonitor::instance().
MainWindow::MainWindow(TokenMonitor *tokenMonitor, DatabaseAccessor *databaseAccessor, QWidget *parent)
    : QMainWindow(parent), ui_(new Ui::MainWindow), databaseErrorBox_(this), cover_(this)
{
    ui_->setupUi(this);
    ui_->views->setCurrentIndex(InitTokensPage);

    // Must follow setupUi, which gives the window the design size that is measured here.
    fitToScreen();

    setStyleSheet(readStyleSheet(QStringLiteral(":/css/styles.css")));

    ui_->menuBtnInitTokens->setChecked(true);
    ui_->menuBtnPrepareAdminToken->setChecked(false);
    ui_->menuBtnFirmwareUpdate->setChecked(false);

    // The count's caption wraps into several lines in the menu's narrow
    // column, and the nested layouts would give it the height of fewer: it
    // keeps the height of the lines it needs at the menu's width.
    QLabel *countCaption = ui_->connectedTokenCountLabel;
    // Applies the style sheet's font now; the height below would otherwise be measured with the
    // font the label had before.
    countCaption->ensurePolished();
    const QMargins margins = countCaption->parentWidget()->layout()->contentsMargins();
    countCaption->setMinimumHeight(
        countCaption->heightForWidth(ui_->menuBtnInitTokens->minimumWidth() - margins.left() - margins.right()));

    // The cover, made with the window, is centred in the form's size.
    cover_.centreIndicator();

    databaseErrorBox_.setTextFormat(Qt::PlainText);
    databaseErrorBox_.setText(
        tr("Произошла ошибка подключения к базе данных. Требуется перезапуск Ruvuzu Viredevezaziz."));

    connectMonitor(tokenMonitor);
    connectDatabase(databaseAccessor);
    connect(tokenMonitor, &TokenMonitor::tokenCountChanged, this, &MainWindow::onTokenCountChanged);
    connectPages();
    connectRefresh();
    // Direct, so the cleanup runs in the thread that emits the signal and is over before the
    // emission returns. The slot must therefore touch no widget.
    connect(&Settings::instance(), &Settings::cleanupStartExeKeys, this, &MainWindow::onCleanupStartExeKeys,
            Qt::DirectConnection);
}

// Defined here because QScopedPointer needs the complete Ui::MainWindow to delete it, and the
// header only declares that class.
MainWindow::~MainWindow() = default;

void MainWindow::fitToScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        normalWindowHeight_ = height();
        return;
    }
    const QSize available = screen->availableGeometry().size();
    // Taken before the resize, after which the comparison would always hold. A form of 1000 by 900
    // on an available area of 1920 by 860 is bounded to 1000 by 860, so it does not fit and the
    // window is maximised.
    const bool designSizeFits = size().boundedTo(available) == size();
    // Never larger than the screen's available area, not even restored from
    // maximised or where nothing maximises it (no window manager): the
    // pages scroll, as they do in a maximised window.
    resize(size().boundedTo(available));
    // The whole screen's height counts here, panels included: 768 is still small, 769 is not.
    if (screen->geometry().height() > kSmallScreenHeight && designSizeFits) {
        normalWindowHeight_ = height();
        return;
    }
    setWindowState(windowState() | Qt::WindowMaximized);
    // Must come after setWindowState, whose state change event makes changeEvent store the present
    // height in this field. The window is not shown yet, so height() does not give the maximised
    // height.
    normalWindowHeight_ = available.height();
}

void MainWindow::connectMonitor(TokenMonitor *tokenMonitor)
{
    // Blocking: the monitor thread waits until the window has handled them.
    connect(tokenMonitor, &TokenMonitor::criticalError, this, &MainWindow::onCriticalError,
            Qt::BlockingQueuedConnection);
    connect(tokenMonitor, &TokenMonitor::error, this, &MainWindow::showMonitorError, Qt::BlockingQueuedConnection);
}

void MainWindow::connectDatabase(DatabaseAccessor *databaseAccessor)
{
    // Failures use the default connection: emitted from another thread they are queued, and the
    // emitter does not wait for the box that onDatabaseFailure opens.
    connect(databaseAccessor, &DatabaseAccessor::failedToConnect, this, &MainWindow::onDatabaseFailure);
    connect(databaseAccessor, &DatabaseAccessor::failedToExecSqlQuery, this, &MainWindow::onDatabaseFailure);
    // Blocking, so the accessor goes on only when the cover is up, or gone again for the next
    // signal. Emitting either from the window's own thread would deadlock.
    connect(databaseAccessor, &DatabaseAccessor::connecting, this, &MainWindow::onDatabaseConnecting,
            Qt::BlockingQueuedConnection);
    connect(databaseAccessor, &DatabaseAccessor::connected, this, &MainWindow::onDatabaseConnected,
            Qt::BlockingQueuedConnection);
}

void MainWindow::connectPages()
{
    InitTokensView *initPage = ui_->initTokenPage;
    PrepareAdminTokenView *adminPage = ui_->prepareAdminTokenPage;
    FirmwareUpdateView *firmwarePage = ui_->firmwareUpdatePage;
    connect(initPage, &InitTokensView::disableMainWnd, this, &MainWindow::disableWindow);
    connect(adminPage, &PrepareAdminTokenView::disableMainWnd, this, &MainWindow::disableWindow);
    connect(firmwarePage, &FirmwareUpdateView::disableMainWnd, this, &MainWindow::disableWindow);
    // The signal's flag goes straight to setHidden: true hides the token count, false brings it
    // back.
    connect(initPage, &InitTokensView::processing, ui_->tokenCountInfoFrame, &QWidget::setHidden);
    connect(initPage, &InitTokensView::setProgressText, this, &MainWindow::setProgressText);
    connect(firmwarePage, &FirmwareUpdateView::processing, ui_->tokenCountInfoFrame, &QWidget::setHidden);
    connect(firmwarePage, &FirmwareUpdateView::setProgressText, this, &MainWindow::setProgressText);
    connect(initPage, &InitTokensView::processing, this, &MainWindow::onPageProcessing);
    connect(firmwarePage, &FirmwareUpdateView::processing, this, &MainWindow::onPageProcessing);
    connect(ui_->initTokenPageScrollArea->verticalScrollBar(), &QScrollBar::valueChanged, initPage,
            &InitTokensView::onVScroll);
    connect(initPage, &InitTokensView::maximizeWindowHeight, this, &MainWindow::maximizeWindowHeight);
    connect(initPage, &InitTokensView::minimizeWindowHeight, this, &MainWindow::minimizeWindowHeight);
    connect(adminPage, &PrepareAdminTokenView::adminCertWasImported, initPage,
            &InitTokensView::addAdminCertToCaCerts);
    connect(adminPage, &PrepareAdminTokenView::adminCertWasErased, initPage,
            &InitTokensView::eraseAdminCertFromCaCerts);
}

void MainWindow::onPageProcessing(bool active)
{
    // Only the end of a run touches the overlay; at the start its text is left to the page's own
    // setProgressText signal.
    showProgressIndicator(active);
    if (!active)
        hideOverlay();
}

// One watcher serves all refreshes, so these connections are made once, before the first click
// hands it a future. Both handlers run in the window's thread, where touching widgets is allowed.
void MainWindow::connectRefresh()
{
    connect(&refreshWatcher_, &QFutureWatcher<bool>::started, this, [this] {
        ui_->tokenCountInfoFrame->hide();
        showProgressIndicator(true);
        setProgressText(tr("Обновление информации о подключенных устройствах"));
    });
    connect(&refreshWatcher_, &QFutureWatcher<bool>::finished, this, [this] {
        ui_->tokenCountInfoFrame->show();
        hideOverlay();
        showProgressIndicator(false);
    });
}

void MainWindow::onCriticalError(const std::string &what)
{
    ActionLog::instance().append(tr("Произошла критическая ошибка мониторинга"));
    // The text goes out of the event loop to main's fatal path; an exception
    // must not pass through Qt's event delivery.
    criticalError_ = what;
    QCoreApplication::exit(kCriticalErrorExitCode);
}

void MainWindow::showMonitorError(const std::string &what)
{
    showPlainMessageBox(this, QMessageBox::Critical, QCoreApplication::applicationName(),
                        QString::fromStdString(what));
}

void MainWindow::onDatabaseConnecting()
{
    showProgressIndicator(true);
    setProgressText(tr("Соединяюсь с базой данных..."));
}

void MainWindow::onDatabaseConnected()
{
    showProgressIndicator(false);
    hideOverlay();
    ui_->menuBtnInitTokens->setChecked(true);
}

void MainWindow::onDatabaseFailure(const QString &reason)
{
    // The operator gets one fixed text for every failure; why it failed goes
    // to the standard error and the global log, for whoever mends the
    // connection. Before the box, which waits for the operator.
    std::fprintf(stderr, "%s\n", reason.toUtf8().constData());
    try {
        ActionLog &log = ActionLog::instance();
        log.append(QStringLiteral("[Ошибка] : ") + reason);
        log.write();
    } catch (const std::exception &e) {
        // A log that cannot be written must not keep the box from the operator, so its failure
        // goes to standard error only.
        std::fprintf(stderr, "%s\n", e.what());
    }
    // The cover of a failed connection stays.
    databaseErrorBox_.exec();
}

void MainWindow::onCleanupStartExeKeys(bool cleanup)
{
    if (cleanup)
        cleanupStartExeMountPoints();  // logs and writes its own failures
}

void MainWindow::releaseWaitingRuns() { ui_->initTokenPage->releaseReconnectionWait(); }

// Locks the menu buttons and the scroll bars but leaves the pages usable, unlike
// showProgressIndicator. Both methods set the enabled state of the same menu buttons without
// counting calls, so the last call wins.
void MainWindow::disableWindow(bool disable)
{
    for (QAbstractButton *button : ui_->menu->findChildren<QAbstractButton *>())
        button->setDisabled(disable);
    ui_->initTokenPageScrollArea->horizontalScrollBar()->setDisabled(disable);
    ui_->initTokenPageScrollArea->verticalScrollBar()->setDisabled(disable);
}

// The page is looked up at each call, so the call that uncovers must find the same page open as
// the one that covered it. The disabled menu sees to that, as its buttons are what changes the
// page.
void MainWindow::showProgressIndicator(bool show)
{
    for (QWidget *widget : ui_->menu->findChildren<QWidget *>())
        widget->setEnabled(!show);
    // The initialisation page is addressed directly, so whatever the stack wraps around it keeps
    // its enabled state.
    QWidget *page = ui_->views->currentIndex() == InitTokensPage ? ui_->initTokenPage : ui_->views->currentWidget();
    page->setEnabled(!show);
    // Qt does not restyle a widget when a dynamic property changes; without the repolish, style
    // rules on "inactive" would not take effect.
    for (QWidget *widget : ui_->menu->findChildren<QWidget *>())
        setPropertyAndRepolish(widget, "inactive", show ? "true" : "false");
    cover_.setTurning(show);
}

void MainWindow::setProgressText(QString text) { cover_.showTextBelowIndicator(text); }

void MainWindow::hideOverlay() { cover_.overlay()->hide(); }

void MainWindow::onTokenCountChanged()
{
    // The signal is only a cue: the count is read on delivery, so several queued signals all show
    // the latest number.
    ui_->connectedTokenCountNumber->setText(QString::number(TokenMonitor::instance().userTokenCount()));
}

void MainWindow::selectPage(int index)
{
    ui_->views->setCurrentIndex(index);
    // A click may have toggled the open page's own button off, so all three are set from the index
    // each time.
    ui_->menuBtnInitTokens->setChecked(index == InitTokensPage);
    ui_->menuBtnPrepareAdminToken->setChecked(index == PrepareAdminTokenPage);
    ui_->menuBtnFirmwareUpdate->setChecked(index == FirmwareUpdatePage);
    ui_->tokenCountInfoFrame->setHidden(index == PrepareAdminTokenPage);
}

// setupUi connects these slots by their names, on_, the object and the signal; renaming a slot or
// its button in the form cuts the connection without a compile error.
void MainWindow::on_menuBtnInitTokens_clicked() { selectPage(InitTokensPage); }

void MainWindow::on_menuBtnPrepareAdminToken_clicked() { selectPage(PrepareAdminTokenPage); }

void MainWindow::on_menuBtnFirmwareUpdate_clicked() { selectPage(FirmwareUpdatePage); }

void MainWindow::on_updateTokenCountButton_clicked() { refreshWatcher_.setFuture(QtConcurrent::run(refreshDevices)); }

// Both ends have the present width, so only the height moves. The animation deletes itself when it
// stops, so no pointer to it may be kept.
void MainWindow::animateHeight(int height)
{
    auto *animation = new QPropertyAnimation(this, "size", this);
    animation->setDuration(kHeightAnimationMs);
    animation->setStartValue(size());
    animation->setEndValue(QSize(width(), height));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::maximizeWindowHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const int available = screen->availableGeometry().height();
    const QRect client = geometry();
    // Grows the window downwards until its bottom coordinate equals the available height: with
    // 1040 available and the top at 100 the height becomes 941, and the bottom 100 + 941 - 1 =
    // 1040. A window that already reaches lower is animated to its own height, which changes
    // nothing.
    animateHeight(client.bottom() <= available ? available - client.top() + 1 : height());
}

// Ordinary resizes and maximizeWindowHeight do not alter the stored height, so this undoes the
// growth.
void MainWindow::minimizeWindowHeight() { animateHeight(normalWindowHeight_); }

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window; only the program's own show counts, and the flag is never cleared.
    if (!event->spontaneous())
        shown_ = true;
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Until the first show the cover keeps the place the constructor gave it.
    if (!shown_)
        return;
    // The callback sets the overlay's own text again and reads it when it runs, not now, so a text
    // changed in between is kept.
    cover_.followResize([this] { setProgressText(cover_.overlay()->text()); });
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Also reached from the constructor, through fitToScreen's setWindowState.
    if (event->type() == QEvent::WindowStateChange)
        normalWindowHeight_ = height();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The close is refused, not postponed: the operator has to close the window again once the
    // pool is idle.
    if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        event->ignore();
        showPlainMessageBox(this, QMessageBox::Information, QCoreApplication::applicationName(),
                            tr("Дождитесь окончания выполняемой операции"));
        return;
    }
    QMainWindow::closeEvent(event);
}
