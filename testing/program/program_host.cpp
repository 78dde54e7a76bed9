// The workstation for process tests and benchmarks: the program's own
// start-up (runWorkstation) plus a watcher that reports what happens and
// answers message boxes. Test hooks come from the environment:
//   VL_HOST_INSTANCE_FOLDER
//                         the one folder of the single-instance lock
//                         (default: the program's own folders)
//   VL_HOST_FAIL=engine   loading the engine fails as vl_eng_load_engine would
//   VL_HOST_ANSWER=no     question boxes get No (default: Yes)
//   VL_HOST_SHOTS=<name>  each box, and the window under it, is saved as a
//                         picture <name>-box<n>[-window].png (screenshots.h,
//                         area "workstation")
//   VL_HOST_SHOT_AREA     the pictures' area instead of "workstation"
// Reports, one line each on standard output, fields separated by tabs
// (times are steady-clock nanoseconds, comparable between processes):
//   STEP   <start-up step> <time>
//   EVENT  database-connected|database-failed|first-scan <time>
//   EVENT  certificates-fetched <time>   the page lists the root and CA
//                                         certificates of the database
//   EVENT  token-count <n> <time>
//   EVENT  admin-request <1|0> <text>   the administrator-token page's
//   EVENT  admin-import <1|0> <text>    request and import ended: success
//                                        and the text the page shows
//   BOX    <title> <text, line breaks as \n>
//   LOG    <entry>   the global log's entries, without their times, once
//                    start-up or shut-down has finished with it
// Commands, one line each on standard input:
//   close               close the main window
//   page <0|1|2>        press the menu button of that page
//   firmware-add <path> add an image on the firmware-update page
//   firmware-start      press the firmware page's start button
//   shot <name>         save the main window as <name>.png
//   rows <name>         report the rows the table view of that name shows:
//                       EVENT rows <name> <rows, '; '-separated; each row's
//                       display texts '|'-separated>
//   cover               report the window's cover: EVENT cover <shown 0|1>
//                       <window width>x<height> <snapshot width>x<height>
//                       <middle of the text band>
//   refresh             press the token count's refresh button
//   click <name>        a left click, as an operator's, on the visible button
//                       of that name (a split button's plain part)
//   choose-file <name> <path>
//                       click the button, then type the path into the open-file
//                       dialog it shows and press Return
//   pin <text>          when the PIN dialog is next ready for input: type the
//                       text, save its picture as pin-dialog-<n>, press OK
//   dialog-click <dialog> <button>
//                       when a dialog of that object name next shows: save
//                       its picture as <dialog>-<n>, click its button of
//                       that name
// The last four act in dialogs that may come later; once every such step
// is done (or one failed) the host reports
//   EVENT  modals-done <failures> <the failures, '; '-separated>
#include "platform/tokenbus/bus_database.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "token/engine_startup_calls.h"
#include "token/classes/token_monitor.h"
#include "services/action_log.h"
#include "services/database_accessor.h"
#include "services/operation_markers.h"
#include "ui/main_window.h"
#include "ui/prepare_admin_token_view.h"
#include "ui/split_button.h"
#include "ui/workstation_startup.h"
#include "workflows/prepare_admin_token_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWatchIntervalMs = 25;
// A dialog step may wait for a run's checks, or a PIN check, to end.
constexpr int kModalStepTimeoutMs = 120000;
// How often a click waits a watch interval for its button to be enabled.
constexpr int kClickTries = 60000 / kWatchIntervalMs;
constexpr char kAnswered[] = "vlHostAnswered";

long long now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString environment(const char *name) { return QString::fromLocal8Bit(qgetenv(name)); }

QString shotArea()
{
    const QString area = environment("VL_HOST_SHOT_AREA");
    return area.isEmpty() ? QStringLiteral("workstation") : area;
}

const char *stepName(StartupStep step)
{
    switch (step) {
    case StartupStep::ApplicationCreated: return "application-created";
    case StartupStep::InstanceHeld: return "instance-held";
    case StartupStep::EngineLoaded: return "engine-loaded";
    case StartupStep::Pkcs11Initialized: return "pkcs11-initialized";
    case StartupStep::WindowShown: return "window-shown";
    case StartupStep::SettingsRead: return "settings-read";
    case StartupStep::DatabaseThreadStarted: return "database-thread-started";
    case StartupStep::MonitorStarted: return "monitor-started";
    case StartupStep::DeviceServiceStarted: return "device-service-started";
    case StartupStep::EventLoopStarted: return "event-loop-started";
    case StartupStep::EventLoopEnded: return "event-loop-ended";
    case StartupStep::ShutDownFinished: return "shut-down-finished";
    }
    return "?";
}

// What the global log holds at the end, since the file (written only on a
// failure path) may have been written before the last steps logged.
void reportGlobalLog()
{
    for (const QString &line : ActionLog::instance().lines()) {
        if (isOperationMarker(line))
            continue;
        QString text = line.mid(ActionLog::timestamp().size());
        text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        report(QStringLiteral("LOG\t") + text);
    }
}

MainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    return nullptr;
}

// The visible button of that name: the pages share some names.
QAbstractButton *visibleButton(const QString &name)
{
    MainWindow *window = mainWindow();
    if (!window)
        return nullptr;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>(name))
        if (button->isVisible())
            return button;
    return nullptr;
}

// As an operator clicks: the page scrolled until the button shows, then a
// click on a split button's plain part, else in the middle.
void clickAsOperator(QAbstractButton *button)
{
    for (QWidget *outer = button->parentWidget(); outer; outer = outer->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(outer))
            area->ensureWidgetVisible(button);
    const QPoint at = qobject_cast<SplitButton *>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

void press(const char *buttonName)
{
    if (MainWindow *window = mainWindow()) {
        if (auto *button = window->findChild<QAbstractButton *>(QString::fromLatin1(buttonName)))
            button->click();
        else
            report(QStringLiteral("EVENT\tno-such-button\t%1").arg(QLatin1String(buttonName)));
    }
}

// Lives in the GUI thread from the application's creation to its end.
class Watcher : public QObject {
public:
    Watcher() : QObject(qApp)
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &Watcher::answerBoxes);
        timer->start(kWatchIntervalMs);
        connect(timer, &QTimer::timeout, this, &Watcher::reportModals);
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, &Watcher::readCommands);
    }

    void watchSignals()
    {
        DatabaseAccessor &database = DatabaseAccessor::instance();
        connect(&database, &DatabaseAccessor::connected, this,
                [] { report(QStringLiteral("EVENT\tdatabase-connected\t%1").arg(now())); });
        connect(&database, &DatabaseAccessor::failedToConnect, this,
                [] { report(QStringLiteral("EVENT\tdatabase-failed\t%1").arg(now())); });
        // The page's models take the certificates before this is emitted.
        connect(&database, &DatabaseAccessor::caCertifcatesFetched, this,
                [] { report(QStringLiteral("EVENT\tcertificates-fetched\t%1").arg(now())); });
        TokenMonitor &monitor = TokenMonitor::instance();
        connect(&monitor, &TokenMonitor::tokenCountChanged, this, [this] {
            firstScan();
            report(QStringLiteral("EVENT\ttoken-count\t%1\t%2").arg(TokenMonitor::instance().userTokenCount()).arg(now()));
        });
        // A scan that finds no token at all reports only this.
        connect(&monitor, &TokenMonitor::adminTokenConnected, this, [this] { firstScan(); });
        watchAdminTokenPage();
    }

private:
    void watchAdminTokenPage()
    {
        MainWindow *window = mainWindow();
        auto *page = window ? window->findChild<PrepareAdminTokenView *>() : nullptr;
        if (!page)
            return;
        const auto reporter = [](const char *event) {
            return [event](const QString &text, bool success) {
                QString shown = text;
                shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
                report(QStringLiteral("EVENT\t%1\t%2\t%3").arg(QLatin1String(event)).arg(success ? 1 : 0).arg(shown));
            };
        };
        connect(page->model(), &PrepareAdminTokenModel::setFormatAndRequestGenResult, this, reporter("admin-request"));
        connect(page->model(), &PrepareAdminTokenModel::setImportCertificateResult, this, reporter("admin-import"));
    }

    void firstScan()
    {
        if (scanned_)
            return;
        scanned_ = true;
        report(QStringLiteral("EVENT\tfirst-scan\t%1").arg(now()));
    }

    void reportModals()
    {
        if (!driver_ || !waitingForModals_)
            return;
        const int failures = driver_->failures().size();
        if (!driver_->allStepsDone() && failures == failuresReported_)
            return;
        waitingForModals_ = false;
        QStringList news = driver_->failures().mid(failuresReported_);
        failuresReported_ = failures;
        report(QStringLiteral("EVENT\tmodals-done\t%1\t%2").arg(news.size()).arg(news.join(QStringLiteral("; "))));
    }

    guitest::ModalDriver &driver()
    {
        if (!driver_)
            driver_ = new guitest::ModalDriver(kModalStepTimeoutMs, this);
        waitingForModals_ = true;
        return *driver_;
    }

    // Clicked from a timer of its own: a dialog the click opens blocks only
    // that timer's call, not the reading of further commands. A button that
    // a running check holds back is clicked once it is enabled, as an
    // operator would wait for it.
    static void clickLater(const QString &name, int triesLeft = kClickTries)
    {
        QTimer::singleShot(triesLeft == kClickTries ? 0 : kWatchIntervalMs, qApp, [name, triesLeft] {
            QAbstractButton *button = visibleButton(name);
            if (!button)
                report(QStringLiteral("EVENT\tno-such-button\t%1").arg(name));
            else if (button->isEnabled())
                clickAsOperator(button);
            else if (triesLeft > 0)
                clickLater(name, triesLeft - 1);
            else
                report(QStringLiteral("EVENT\tbutton-disabled\t%1").arg(name));
        });
    }

    void enterPin(const QString &pin)
    {
        const int number = ++pinDialogs_;
        const auto ready = [](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("pin"));
            return dialog->isEnabled() && edit && edit->isEnabled() && !edit->isReadOnly();
        };
        driver().step(
            QStringLiteral("PIN dialog %1").arg(number),
            [](QWidget *w) { return w->objectName() == QLatin1String("PinDialog"); }, ready,
            [pin, number](QWidget *dialog) {
                auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("pin"));
                auto *ok = dialog->findChild<QAbstractButton *>(QStringLiteral("ok"));
                if (!ok)
                    return QStringLiteral("the PIN dialog has no OK button");
                edit->clear();
                QTest::keyClicks(edit, pin);
                guitest::saveScreenshot(dialog, shotArea(), QStringLiteral("pin-dialog-%1").arg(number));
                QTest::mouseClick(ok, Qt::LeftButton);
                return QString();
            });
    }

    void clickInDialog(const QString &dialogName, const QString &buttonName)
    {
        const int number = ++dialogClicks_;
        driver().step(
            QStringLiteral("%1 %2").arg(dialogName, buttonName),
            [dialogName](QWidget *w) { return w->objectName() == dialogName; },
            [](QWidget *w) { return w->isVisible(); },
            [dialogName, buttonName, number](QWidget *dialog) {
                auto *button = dialog->findChild<QAbstractButton *>(buttonName);
                if (!button)
                    return QStringLiteral("%1 has no button %2").arg(dialogName, buttonName);
                guitest::saveScreenshot(dialog, shotArea(), QStringLiteral("%1-%2").arg(dialogName).arg(number));
                QTest::mouseClick(button, Qt::LeftButton);
                return QString();
            });
    }

    void answerBoxes()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || box->property(kAnswered).toBool())
                continue;
            box->setProperty(kAnswered, true);
            QString text = box->text();
            text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
            report(QStringLiteral("BOX\t%1\t%2").arg(box->windowTitle(), text));
            takeShots(box);
            QAbstractButton *button = chooseButton(box);
            // Clicked outside this timer's slot: the box's exec returns in order.
            QTimer::singleShot(0, box, [button] { button->click(); });
        }
    }

    static QAbstractButton *chooseButton(QMessageBox *box)
    {
        const bool no = environment("VL_HOST_ANSWER") == QLatin1String("no");
        for (QMessageBox::StandardButton which : {no ? QMessageBox::No : QMessageBox::Yes, QMessageBox::Ok})
            if (QAbstractButton *button = box->button(which))
                return button;
        return box->buttons().value(0);
    }

    void takeShots(QMessageBox *box)
    {
        const QString prefix = environment("VL_HOST_SHOTS");
        if (prefix.isEmpty())
            return;
        const QString name = QStringLiteral("%1-box%2").arg(prefix).arg(++shots_);
        guitest::saveScreenshot(box, shotArea(), name);
        if (MainWindow *window = mainWindow())
            guitest::saveScreenshot(window, shotArea(), name + QStringLiteral("-window"));
    }

    void readCommands()
    {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            // Standard input closed: nobody sends commands any more.
            if (auto *notifier = qobject_cast<QSocketNotifier *>(sender()))
                notifier->setEnabled(false);
            return;
        }
        pending_ += QByteArray(buffer, static_cast<int>(count));
        int end = 0;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QString &line)
    {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString argument = line.section(QLatin1Char(' '), 1);
        MainWindow *window = mainWindow();
        if (command == QLatin1String("close") && window)
            window->close();
        else if (command == QLatin1String("page"))
            press(argument == QLatin1String("1")   ? "menuBtnPrepareAdminToken"
                  : argument == QLatin1String("2") ? "menuBtnFirmwareUpdate"
                                                   : "menuBtnInitTokens");
        else if (command == QLatin1String("refresh"))
            press("updateTokenCountButton");
        else if (command == QLatin1String("firmware-start"))
            press("startFirmwareUpdateBtn");
        else if (command == QLatin1String("firmware-add") && window)
            addFirmware(*window, argument);
        else if (command == QLatin1String("shot") && window)
            guitest::saveScreenshot(window, shotArea(), argument);
        else if (command == QLatin1String("click"))
            clickLater(argument);
        else if (command == QLatin1String("choose-file")) {
            driver().chooseFile(argument.section(QLatin1Char(' '), 1));
            clickLater(argument.section(QLatin1Char(' '), 0, 0));
        } else if (command == QLatin1String("pin"))
            enterPin(argument);
        else if (command == QLatin1String("dialog-click"))
            clickInDialog(argument.section(QLatin1Char(' '), 0, 0), argument.section(QLatin1Char(' '), 1));
        else if (command == QLatin1String("cover") && window)
            reportCover(*window);
        else if (command == QLatin1String("rows") && window)
            reportRows(*window, argument);
        report(QStringLiteral("EVENT\tdone\t%1").arg(command));
    }

    static void reportCover(MainWindow &window)
    {
        auto *overlay = window.findChild<QGraphicsView *>();
        if (!overlay || !overlay->scene())
            return;
        int bandMiddle = -1;
        for (QGraphicsItem *item : overlay->scene()->items())
            if (auto *proxy = dynamic_cast<QGraphicsProxyWidget *>(item))
                bandMiddle = static_cast<int>(proxy->sceneBoundingRect().center().x());
        const QRectF scene = overlay->scene()->sceneRect();
        report(QStringLiteral("EVENT\tcover\t%1\t%2x%3\t%4x%5\t%6")
                   .arg(overlay->isVisible() ? 1 : 0)
                   .arg(window.width())
                   .arg(window.height())
                   .arg(scene.width())
                   .arg(scene.height())
                   .arg(bandMiddle));
    }

    static void reportRows(MainWindow &window, const QString &viewName)
    {
        QStringList rows;
        auto *view = window.findChild<QTableView *>(viewName);
        const QAbstractItemModel *model = view ? view->model() : nullptr;
        for (int row = 0; model && row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
            rows << cells.join(QLatin1Char('|'));
        }
        report(QStringLiteral("EVENT\trows\t%1\t%2").arg(viewName, rows.join(QStringLiteral("; "))));
    }

    static void addFirmware(MainWindow &window, const QString &path)
    {
        QObject *page = window.findChild<QObject *>(QStringLiteral("firmwareUpdatePage"));
        if (!page || !QMetaObject::invokeMethod(page, "addFirmwareFile", Q_ARG(QString, path)))
            report(QStringLiteral("EVENT\tno-firmware-page"));
    }

    QByteArray pending_;
    int shots_ = 0;
    bool scanned_ = false;
    guitest::ModalDriver *driver_ = nullptr;
    bool waitingForModals_ = false;
    int failuresReported_ = 0;
    int pinDialogs_ = 0;
    int dialogClicks_ = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    // As the workstation's own main does.
    tokenbus::switchOffSqliteMemoryStatistics();
    WorkstationStartupSteps steps = defaultWorkstationStartupSteps();
    const QString instanceFolder = environment("VL_HOST_INSTANCE_FOLDER");
    if (!instanceFolder.isEmpty())
        steps.singleInstanceFolders = {{instanceFolder, false}};
    if (environment("VL_HOST_FAIL") == QLatin1String("engine")) {
        steps.loadEngine = [] {
            EngineStartupCalls calls;
            calls.load = [] { return 0; };
            loadEngine(calls);
        };
    }
    Watcher *watcher = nullptr;
    steps.reached = [&watcher](StartupStep step) {
        report(QStringLiteral("STEP\t%1\t%2").arg(QLatin1String(stepName(step))).arg(now()));
        if (step == StartupStep::ApplicationCreated) {
            // Qt's own file dialogs, whatever desktop the test runs on: the
            // dialog steps type into them.
            QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
            watcher = new Watcher;
        }
        if (step == StartupStep::WindowShown && watcher)
            watcher->watchSignals();
        if (step == StartupStep::ShutDownFinished)
            reportGlobalLog();
    };
    return runWorkstation(argc, argv, steps);
}
