// The main window on a workstation of this test program's own (token bus,
// monitor, database, administrator token: testing/init_run), with a
// database accessor of each test's own for the connection's cover.
#include "services/action_log.h"
#include "services/database_accessor.h"
#include "services/tests/database_fixture.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "testing/gui/test_main_options.h"
#include "testing/gui/wait.h"
#include "testing/init_run/init_process.h"
#include "testing/tokens/monitor_events.h"
#include "testing/tokens/private_token_bus.h"
#include "token/classes/token_monitor.h"
#include "ui/cert_table_model.h"
#include "ui/firmware_update_view.h"
#include "ui/init_tokens_view.h"
#include "ui/main_window.h"
#include "ui/progress_indicator.h"
#include "ui/status_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

// The token process loads and unloads the engine.
const bool kEngineLeft = guitest::leaveEngineToTheProgram();

// Set up once while the program's statics are initialised, after kEngineLeft, since definitions in
// one file run in their order. The tests share it, so a token one of them plugs in is still there
// for the next unless it is unplugged.
vlinittest::InitProcess *const workstation = [] {
    vlinittest::InitProcessOptions options;
    options.startDeviceService = false;  // the refresh goes on without the helper
    return vlinittest::installInitProcess(options);
}();

const QString kArea = QStringLiteral("workstation");

// Each test gets a window and an accessor of its own, while the monitor, the workstation, the
// action log and the global thread pool are shared. SetUp does not start the accessor: a test that
// needs a connection sets the connection string first and then calls start() itself.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window is given the addresses of the monitor and of the accessor, so both must
        // outlive it; TearDown keeps to that order.
        window = std::make_unique<MainWindow>(&TokenMonitor::instance(), &accessor);
        ASSERT_TRUE(guitest::showActive(window.get()));
    }
    void TearDown() override
    {
        // The window goes first because it was given the accessor's address. The accessor's thread
        // is then told to quit and waited for, as a thread object must not be destroyed while it
        // runs. In a test that did not start it, both calls return at once.
        window.reset();
        accessor.quit();
        accessor.wait();
    }

    template <typename T>
    T *child(const char *name)
    {
        // The search goes through all levels below the window and needs both the object name and
        // the type to match. The expectation does not end the test; it puts the missing name into
        // the output before the null goes back to the caller.
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Found by type alone, without a name, and null when the window has none.
    StatusOverlay *overlay() { return window->findChild<StatusOverlay *>(); }
    ProgressIndicator *indicator() { return window->findChild<ProgressIndicator *>(); }
    // One disabled button is enough for false. A true result therefore speaks for the whole menu,
    // while a false one shows only that at least one button is off. A disabled frame counts too,
    // since isEnabled() is false below a disabled parent.
    bool menuEnabled()
    {
        for (QAbstractButton *button : child<QFrame>("menu")->findChildren<QAbstractButton *>())
            if (!button->isEnabled())
                return false;
        return true;
    }
    QString countShown() { return child<QLabel>("connectedTokenCountNumber")->text(); }

    // Answers the next message box with OK after saving its picture; `text`
    // gets its text, `format` its text format.
    void pictureAndAnswer(guitest::ModalDriver &driver, const QString &name, QString *text,
                          Qt::TextFormat *format = nullptr)
    {
        // The step runs after this function has returned, so the lambda copies the name and the
        // two pointers. The variables behind `text` and `format` must live until the caller's
        // waitDone() is over.
        driver.step(
            "message box " + name, [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
            [](QWidget *w) { return w->isVisible(); },
            [=](QWidget *w) {
                auto *box = qobject_cast<QMessageBox *>(w);
                *text = box->text();
                if (format)
                    *format = box->textFormat();
                guitest::saveScreenshot(box, kArea, name);
                // The click comes last: it closes the box, and the text, the format and the
                // picture have to be taken while it is still up.
                box->button(QMessageBox::Ok)->click();
                return QString();
            });
    }

    dbtest::TestAccessor accessor;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, StartsOnTheInitialisationPageSizedForTheScreen)
{
    EXPECT_EQ(child<QStackedWidget>("views")->currentIndex(), 0);
    EXPECT_TRUE(child<QAbstractButton>("menuBtnInitTokens")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>("menuBtnPrepareAdminToken")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>("menuBtnFirmwareUpdate")->isChecked());
    EXPECT_EQ(window->windowTitle(), "Ruvuzu Viredevezaziz");
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_FALSE(indicator()->isAnimated());

    const QScreen *screen = QGuiApplication::primaryScreen();
    // A height of exactly 768 still counts as a small screen. The 600 pixels of the offscreen one
    // lead into this branch, where the window's normal height is all the available height and not
    // the form's 720.
    if (screen->geometry().height() <= 768) {
        // Offscreen: 800 x 600.
        EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
        EXPECT_EQ(window->normalWindowHeight(), screen->availableGeometry().height());
    } else {
        // Without a window manager the size stays as the form has it.
        EXPECT_EQ(window->normalWindowHeight(), 720);
        EXPECT_EQ(window->size(), QSize(1153, 720));
    }
    // One pixel proves the object name, the style sheet and its colour.
    const QLabel *redLine = child<QLabel>("redLine");
    EXPECT_EQ(redLine->width(), 195);  // it marks the menu's column
    const QImage picture = window->grab().toImage();
    // The label's centre is mapped into the window's coordinates because the grabbed picture
    // starts at the window's top left corner. Such a point names the same pixel in the picture at
    // a device pixel ratio of 1.
    EXPECT_EQ(picture.pixelColor(redLine->mapTo(window.get(), redLine->rect().center())), QColor("#dd2233"));
    guitest::saveScreenshot(window.get(), kArea, "main-window");
}

TEST_F(MainWindowTest, TheMenuSwitchesPagesAndHidesTheCountOnTheAdministratorPage)
{
    struct Case {
        const char *button;
        int page;
        bool countShown;
    };
    // The initialisation page comes last because the window already starts on it: only after the
    // other two does its click change anything. It also follows a page that shows the count.
    for (const Case &c : {Case{"menuBtnPrepareAdminToken", 1, false}, Case{"menuBtnFirmwareUpdate", 2, true},
                          Case{"menuBtnInitTokens", 0, true}}) {
        QTest::mouseClick(child<QAbstractButton>(c.button), Qt::LeftButton);
        EXPECT_EQ(child<QStackedWidget>("views")->currentIndex(), c.page) << c.button;
        // Exactly one of the three buttons may be checked after each click. One side is made a
        // std::string so that the texts are compared and not the addresses of two literals.
        for (const char *button : {"menuBtnInitTokens", "menuBtnPrepareAdminToken", "menuBtnFirmwareUpdate"})
            EXPECT_EQ(child<QAbstractButton>(button)->isChecked(), std::string(button) == c.button) << c.button;
        EXPECT_EQ(child<QFrame>("tokenCountInfoFrame")->isVisible(), c.countShown) << c.button;
    }
}

TEST_F(MainWindowTest, DisablingTheWindowTakesTheMenuButtonsAndTheScrollBars)
{
    window->disableWindow(true);
    EXPECT_FALSE(child<QAbstractButton>("menuBtnFirmwareUpdate")->isEnabled());
    EXPECT_FALSE(child<QAbstractButton>("updateTokenCountButton")->isEnabled());
    EXPECT_FALSE(child<QScrollArea>("initTokenPageScrollArea")->verticalScrollBar()->isEnabled());
    window->disableWindow(false);
    // isEnabled() is true only when no parent is disabled either, so these checks also show that
    // nothing above the buttons or the scroll bar was left disabled.
    EXPECT_TRUE(menuEnabled());
    EXPECT_TRUE(child<QScrollArea>("initTokenPageScrollArea")->horizontalScrollBar()->isEnabled());
}

TEST_F(MainWindowTest, AFailedConnectionKeepsTheCoverUntilTheEnd)
{
    // The folder in the path does not exist, so SQLite can neither open nor create the file there.
    // The string is set before start(), which sets the thread on its way to connect.
    accessor.setDbConnectionString("DRIVER={SQLite3};Database=/nonexistent/folder/telvoinit.db;NoCreat=1", "");
    guitest::ModalDriver driver;
    QString shown;
    // Registered before the thread starts, as the box may come up as soon as the connection fails.
    pictureAndAnswer(driver, "database-failure-box", &shown);
    accessor.start();
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(shown, "Произошла ошибка подключения к базе данных. Требуется перезапуск Ruvuzu Viredevezaziz.");
    ASSERT_TRUE(accessor.wait(5000));  // a failed connection ends the thread
    // Handles what the ended thread may still have queued for the window. Without it, a late call
    // that took the cover away would go unnoticed by the checks below.
    QApplication::processEvents();
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(overlay()->text(), "Соединяюсь с базой данных...");
    EXPECT_TRUE(indicator()->isAnimated());
    EXPECT_FALSE(menuEnabled());
    EXPECT_FALSE(child<QWidget>("initTokenPage")->isEnabled());
    guitest::saveScreenshot(window.get(), kArea, "database-failure-cover");
}

TEST_F(MainWindowTest, AConnectionTakesTheCoverAwayAndAFailedStatementLeavesTheWindowUsable)
{
    accessor.setDbConnectionString(QString::fromStdString(workstation->database().connectionString()), "");
    accessor.start();
    // The connection is made in the accessor's thread, so its outcome reaches the window only
    // while events are handled here. The indicator is tested for null before it is asked for its
    // state.
    ASSERT_TRUE(guitest::waitUntil([&] { return !overlay()->isVisible() && menuEnabled() && indicator() &&
                                                !indicator()->isAnimated(); }));
    EXPECT_TRUE(child<QAbstractButton>("menuBtnInitTokens")->isChecked());

    guitest::ModalDriver driver;
    QString shown;
    pictureAndAnswer(driver, "database-statement-failed", &shown);
    // From a writer's thread, as a run's record would fail.
    std::thread writer([this] { emit accessor.failedToExecSqlQuery(QStringLiteral("no such table: Tokens")); });
    // Waiting for the driver keeps this thread's events running, which the box needs to appear and
    // be answered. The join comes after that, since it would block those events.
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    writer.join();
    EXPECT_EQ(shown, "Произошла ошибка подключения к базе данных. Требуется перезапуск Ruvuzu Viredevezaziz.");
    // The text is the same as after a failed connection; the free menu and the hidden cover are
    // what tell the two outcomes apart.
    EXPECT_TRUE(menuEnabled());
    EXPECT_FALSE(overlay()->isVisible());
}

TEST_F(MainWindowTest, AMonitorErrorShowsItsTextAsItIsWhileTheMonitorWaits)
{
    guitest::ModalDriver driver;
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    // Written by the monitor's thread and read by this one while the box is up, hence atomic.
    std::atomic<bool> returned{false};
    // Starts as true, so the last check can pass only if the step itself has read the flag as
    // false.
    bool returnedWhileShown = true;
    driver.step(
        "the monitor's box", [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
        [](QWidget *w) { return w->isVisible(); },
        [&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            shown = box->text();
            format = box->textFormat();
            // Read before the click: once the box is answered, the emission may return and set the
            // flag.
            returnedWhileShown = returned.load();
            box->button(QMessageBox::Ok)->click();
            return QString();
        });
    std::thread monitorThread([&] {
        // The emission has to wait until the window's box is answered. Had the signal merely been
        // queued, emit would return at once and the flag could already be true while the box is
        // shown.
        emit TokenMonitor::instance().error("Токен <b>RuvevInit</b> уже подключен");
        returned = true;
    });
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // Joining before the box is answered would deadlock: the other thread waits for this one to
    // handle the signal.
    monitorThread.join();
    EXPECT_EQ(shown, "Токен <b>RuvevInit</b> уже подключен");
    // As plain text the tags stay visible as characters; automatic detection could take them for
    // markup.
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_FALSE(returnedWhileShown);
}

TEST_F(MainWindowTest, TheRefreshCoversTheWindowRescansAndUncovers)
{
    // Tokens left by an earlier test would add to the count, which must be exactly 1 below.
    workstation->unplugUserTokens();
    workstation->createUserToken("0C0A0001");
    // The plugging must be over before the events are watched, so that the connection awaited
    // further down is the one the refresh causes.
    ASSERT_TRUE(guitest::waitUntil([&] { return countShown() == "1"; }));
    vltokentest::MonitorEvents events(TokenMonitor::instance());

    QTest::mouseClick(child<QAbstractButton>("updateTokenCountButton"), Qt::LeftButton);
    // An idle pool alone is not enough: a worker may have ended while the window has yet to handle
    // its result. The cover gone and the count back show that it has.
    ASSERT_TRUE(guitest::waitUntil([&] {
        return QThreadPool::globalInstance()->activeThreadCount() == 0 && !overlay()->isVisible() &&
               child<QFrame>("tokenCountInfoFrame")->isVisible();
    }));
    // The cover was put up with its text (the overlay keeps its last text).
    EXPECT_EQ(overlay()->text(), "Обновление информации о подключенных устройствах");
    // Without the helper the readers are not restarted, but the slots are
    // scanned again: the user token is registered anew in place of its old
    // entry, never missing from the count meanwhile.
    EXPECT_TRUE(events.waitFor("tokenConnected(" + vltokentest::decimalSerial("0C0A0001").toStdString() + ")"));
    EXPECT_TRUE(events.waitFor("tokenCountChanged()"));
    EXPECT_TRUE(guitest::waitUntil([&] { return countShown() == "1"; }));
    EXPECT_TRUE(ActionLog::instance().lines().join('\n').contains("Ручное обновление количества токенов"));
    EXPECT_TRUE(menuEnabled());
    workstation->unplugUserTokens();
}

TEST_F(MainWindowTest, APagesRunCoversTheWindowAndItsDisablingTakesTheMenu)
{
    auto *firmwarePage = child<FirmwareUpdateView>("firmwareUpdatePage");
    QTest::mouseClick(child<QAbstractButton>("menuBtnFirmwareUpdate"), Qt::LeftButton);
    // The test emits the page's signals itself, so no firmware run takes place. The checks follow
    // without any waiting, which holds because the window's slots are called directly within the
    // emission.
    emit firmwarePage->processing(true);
    emit firmwarePage->setProgressText(QStringLiteral("Обновление прошивок"));
    EXPECT_FALSE(child<QFrame>("tokenCountInfoFrame")->isVisible());
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(overlay()->text(), "Обновление прошивок");
    EXPECT_TRUE(indicator()->isAnimated());
    EXPECT_FALSE(firmwarePage->isEnabled());
    EXPECT_FALSE(menuEnabled());
    emit firmwarePage->processing(false);
    EXPECT_TRUE(child<QFrame>("tokenCountInfoFrame")->isVisible());
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_TRUE(firmwarePage->isEnabled());
    EXPECT_TRUE(menuEnabled());

    // The cast gives both list entries one type. The signal is invoked by its name through the
    // meta-object; a name that did not match would call nothing, and the first check would fail.
    for (QObject *page : {static_cast<QObject *>(firmwarePage), child<QObject>("prepareAdminTokenPage")}) {
        QMetaObject::invokeMethod(page, "disableMainWnd", Q_ARG(bool, true));
        EXPECT_FALSE(menuEnabled()) << page->objectName().toStdString();
        QMetaObject::invokeMethod(page, "disableMainWnd", Q_ARG(bool, false));
        EXPECT_TRUE(menuEnabled()) << page->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, TheInitialisationPagesRunCoversTheWindowAndItsDisablingTakesTheScrollBars)
{
    auto *initPage = child<InitTokensView>("initTokenPage");
    auto *scrollArea = child<QScrollArea>("initTokenPageScrollArea");
    emit initPage->processing(true);
    emit initPage->setProgressText(QStringLiteral("Подготовка токенов"));
    EXPECT_FALSE(child<QFrame>("tokenCountInfoFrame")->isVisible());
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(overlay()->text(), "Подготовка токенов");
    EXPECT_FALSE(initPage->isEnabled()) << "the page itself, not its scroll area";
    // A run disables the page but leaves the area around it enabled; the scroll bars are taken
    // only by disableMainWnd, tested below.
    EXPECT_TRUE(scrollArea->isEnabled());
    EXPECT_FALSE(menuEnabled());
    guitest::saveScreenshot(window.get(), kArea, "initialisation-run-cover");
    emit initPage->processing(false);
    EXPECT_TRUE(child<QFrame>("tokenCountInfoFrame")->isVisible());
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_TRUE(initPage->isEnabled());

    emit initPage->disableMainWnd(true);
    EXPECT_FALSE(menuEnabled());
    EXPECT_FALSE(scrollArea->verticalScrollBar()->isEnabled());
    EXPECT_FALSE(scrollArea->horizontalScrollBar()->isEnabled());
    emit initPage->disableMainWnd(false);
    EXPECT_TRUE(menuEnabled());
    EXPECT_TRUE(scrollArea->verticalScrollBar()->isEnabled());
}

TEST_F(MainWindowTest, TheInitialisationPageGrowsAndShrinksTheWindow)
{
    // On a small screen the window starts maximised, and the size set next is meant for a normal
    // window.
    window->showNormal();
    // Above the layout's minimum height.
    window->resize(1153, 701);
    ASSERT_TRUE(guitest::waitUntil([&] { return window->height() == 701; }, 1000)) << window->height();
    // The normal height and the geometry are read before the signals, which change the window's
    // size.
    const int normal = window->normalWindowHeight();
    const int available = QGuiApplication::primaryScreen()->availableGeometry().height();
    const QRect client = window->geometry();
    // bottom() is top + height - 1. With the top at 0 and a height of 701 it is 700: on 600
    // available pixels the window is already too tall and stays at 701, while on 1080 it grows to
    // 1080 - 0 + 1 = 1081.
    const int grown = client.bottom() <= available ? available - client.top() + 1 : client.height();

    emit child<InitTokensView>("initTokenPage")->maximizeWindowHeight();
    EXPECT_TRUE(guitest::waitUntil([&] { return window->height() == grown; }, 2000)) << window->height();
    emit child<InitTokensView>("initTokenPage")->minimizeWindowHeight();
    // Not below what the layout needs (offscreen's normal height is the
    // 600-pixel screen's available height).
    const int shrunk = std::max(normal, window->minimumHeight());
    EXPECT_TRUE(guitest::waitUntil([&] { return window->height() == shrunk; }, 2000)) << window->height();
    EXPECT_EQ(window->width(), 1153);
}

TEST_F(MainWindowTest, TheAdministratorPageHandsItsCertificateToTheInitialisationPagesCaTable)
{
    auto *caModel = qobject_cast<CertTableModel *>(child<QTableView>("caCertTableView")->model());
    ASSERT_NE(caModel, nullptr);
    // Counts only the rows whose certificate carries an administrator token's serial, so other
    // certificates in the table do not disturb the numbers.
    const auto adminRows = [caModel] {
        int rows = 0;
        for (int i = 0; i < caModel->rowCount(); ++i)
            rows += caModel->row(i).certificate.adminTokenSerial.isEmpty() ? 0 : 1;
        return rows;
    };
    // The administrator token of this program's workstation is in (found
    // before this window was made).
    QObject *adminPage = child<QObject>("prepareAdminTokenPage");
    QMetaObject::invokeMethod(adminPage, "adminCertWasImported");
    EXPECT_EQ(adminRows(), 1);
    QMetaObject::invokeMethod(adminPage, "adminCertWasImported");
    EXPECT_EQ(adminRows(), 1) << "one row per administrator token";
    QMetaObject::invokeMethod(adminPage, "adminCertWasErased");
    EXPECT_EQ(adminRows(), 0);
}

TEST_F(MainWindowTest, ReleasingWaitingRunsConfirmsTheReconnectionOnTheInitialisationPage)
{
    // The spy must be connected before the call. Its count is read without handling events, so the
    // signal has to be emitted within releaseWaitingRuns() itself, and just once.
    QSignalSpy confirmed(child<InitTokensView>("initTokenPage"), &InitTokensView::tokenReconnectionFinished);
    window->releaseWaitingRuns();
    EXPECT_EQ(confirmed.count(), 1);
}

TEST_F(MainWindowTest, TheCoverFollowsTheWindowsSize)
{
    window->showNormal();
    window->showProgressIndicator(true);
    window->setProgressText(QStringLiteral("Обновление прошивок"));
    // Above the layout's minimum height (the three menu buttons and the count).
    window->resize(1001, 701);
    ASSERT_TRUE(guitest::waitUntil([&] { return window->size() == QSize(1001, 701); }, 1000))
        << window->size().width() << "x" << window->size().height();
    // Centred with integer division: (1001 - 100) / 2 is 450 and (701 - 100) / 2 is 300, the
    // halves being dropped.
    EXPECT_EQ(indicator()->geometry(), QRect((1001 - 100) / 2, (701 - 100) / 2, 100, 100));
    EXPECT_TRUE(guitest::waitUntil([&] { return overlay()->geometry() == window->rect(); }));
    EXPECT_EQ(overlay()->text(), "Обновление прошивок");
    guitest::saveScreenshot(window.get(), kArea, "progress-cover");
    window->showProgressIndicator(false);
    EXPECT_FALSE(indicator()->isAnimated());
    EXPECT_TRUE(menuEnabled());
}

TEST_F(MainWindowTest, TheWindowDoesNotCloseWhileAPoolTaskRuns)
{
    // Keeps the pool task running until the test sets the value, with no timing involved. The
    // future is shared because the lambda captures it by copy, which a plain std::future does not
    // allow.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QFuture<void> task = QtConcurrent::run([released] { released.wait(); });
    // Closing before the task has taken a pool thread could find the pool idle, and the window
    // would then close.
    ASSERT_TRUE(guitest::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() > 0; }));

    guitest::ModalDriver driver;
    QString shown;
    // The step must be in place before close(), which puts up the box and is answered from within
    // that call.
    pictureAndAnswer(driver, "close-refused", &shown);
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(shown, "Дождитесь окончания выполняемой операции");
    EXPECT_TRUE(window->isVisible());

    release.set_value();
    task.waitForFinished();
    // A finished future does not yet mean an idle pool: the thread may be counted as active for a
    // moment longer, and the window would refuse to close again.
    ASSERT_TRUE(guitest::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    EXPECT_TRUE(window->close());
}

}  // namespace
