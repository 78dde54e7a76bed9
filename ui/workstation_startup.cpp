#include "ui/workstation_startup.h"

#include "resources/resources.h"
#include "services/action_log.h"
#include "services/database_accessor.h"
#include "services/device_service.h"
#include "services/exceptions.h"
#include "services/settings.h"
#include "token/classes/token_monitor.h"
#include "token/engine_startup.h"
#include "token/exceptions.h"
#include "token/pkcs11_module.h"
#include "token/vl_crypt_wrapper.h"
#include "ui/main_window.h"
#include "ui/no_display_refusal.h"
#include "ui/plain_message_box.h"
#include "ui/single_instance.h"
#include "ui/undo_steps.h"
#include "ui/vnc_platform_refusal.h"

#include <QApplication>
#include <QThreadPool>
#include <QTranslator>

#include <memory>
#include <stdexcept>

namespace {

constexpr int kPoolPollMs = 20;

QString translated(const char *text) { return QCoreApplication::translate("main", text); }

// The global log gets the lines of a failure and is written; a failure to
// log must not hide the one being reported.
void logFailure(const QString &line) noexcept
{
    try {
        ActionLog &log = ActionLog::instance();
        log.append(line);
        log.endOperation();
        log.write();
    } catch (...) {
    }
}

void logErrorText(const std::exception &e) { logFailure(QStringLiteral("[Ошибка] : ") + QString::fromUtf8(e.what())); }

// Ends the thread's event loop if it runs one and waits, bounded, for the
// thread to end.
void waitForThread(QThread *thread)
{
    if (thread)
        thread->wait(kThreadEndWaitMs);
}

// Lets the tasks of Qt's global pool end before anything they use goes: a
// run waiting for the operator is released first, and the pool's results
// reach the pages meanwhile.
void settleGlobalPool(MainWindow &window)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    for (;;) {
        // Again each time: a run may reach its wait only later.
        window.releaseWaitingRuns();
        const bool done = pool->waitForDone(kPoolPollMs);
        // Also once the last task has ended: its result is still on its way.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPoolPollMs);
        if (done)
            return;
    }
}

void showClosingBox(const QString &text)
{
    showPlainMessageBox(nullptr, QMessageBox::Critical, QCoreApplication::applicationName(), text);
}

void reportSettingsFailure(const SettingsException &e)
{
    showClosingBox(QString::fromUtf8(e.what()) + QStringLiteral("\nПриложение будет закрыто"));
    logErrorText(e);
}

void reportFatalFailure(const std::exception &e)
{
    showClosingBox(translated("Произошла фатальная ошибка. Приложение будет закрыто"));
    logFailure(QStringLiteral("Произошла фатальная ошибка: ") + QString::fromUtf8(e.what()));
}

class Observer {
public:
    explicit Observer(const WorkstationStartupSteps &steps) : steps_(steps) {}
    void operator()(StartupStep step) const
    {
        if (steps_.reached)
            steps_.reached(step);
    }

private:
    const WorkstationStartupSteps &steps_;
};

}  // namespace

WorkstationStartupSteps defaultWorkstationStartupSteps()
{
    WorkstationStartupSteps steps;
    steps.loadEngine = [] { loadEngine(); };
    steps.unloadEngine = [] { unloadEngine(); };
    steps.initializePkcs11 = [] { initializePkcs11(); };
    steps.finalizePkcs11 = [] { finalizePkcs11(); };
    steps.startDeviceService = [] { startDeviceService(); };
    steps.stopDeviceService = [] { stopDeviceService(); };
    steps.singleInstanceFolders = userLockFolders();
    return steps;
}

int runWorkstation(int &argc, char **argv, const WorkstationStartupSteps &steps)
{
    const Observer reached(steps);
    // Before the application object, so that Qt does not load its VNC
    // plugin at all.
    if (requestsVncPlatform(qgetenv("QT_QPA_PLATFORM"), argc, argv)) {
        reportVncPlatformRefused();
        return -1;
    }
    if (lacksDisplay(QProcessEnvironment::systemEnvironment(), argc, argv)) {
        reportNoDisplay();
        return -1;
    }
    initResources();
    QApplication application(argc, argv);
    if (isVncPlatform(QGuiApplication::platformName())) {
        // The plugin opens its port once events run: nothing has listened.
        reportVncPlatformRefused();
        return -1;
    }
    QCoreApplication::setApplicationName(translated("Ruvuzu Viredevezaziz"));
    reached(StartupStep::ApplicationCreated);

    SingleInstanceGuard instance(steps.singleInstanceFolders);
    switch (instance.acquire()) {
    case SingleInstanceGuard::Result::HeldByAnother:
        return 0;
    case SingleInstanceGuard::Result::Failed:
        // Not another instance: the operator is told that the start failed,
        // and the log says why.
        reached(StartupStep::ShutDownFinished);
        reportFatalFailure(std::runtime_error(instance.failure().toStdString()));
        return -1;
    case SingleInstanceGuard::Result::Held:
        break;
    }
    reached(StartupStep::InstanceHeld);

    QTranslator translator;
    // Without it Qt's own texts stay English; nothing else changes.
    (void)translator.load(QStringLiteral(":/translations/qtbase_ru.qm"));
    QCoreApplication::installTranslator(&translator);

    // Declared before the undo steps, which destroy it.
    std::unique_ptr<MainWindow> window;
    TokenMonitor *startedMonitor = nullptr;
    DatabaseAccessor *startedDatabase = nullptr;
    UndoSteps undo;
    int result = -1;
    try {
        steps.loadEngine();
        undo.add([&steps] {
            try {
                steps.unloadEngine();
            } catch (const OpenSslException &e) {
                logErrorText(e);
            }
        });
        reached(StartupStep::EngineLoaded);

        steps.initializePkcs11();
        undo.add([&steps, &startedMonitor] {
            try {
                steps.finalizePkcs11();
            } catch (const Pkcs11Exception &e) {
                // The library still runs, so the monitor's wait goes on.
                logErrorText(e);
                return;
            }
            // Finalising ended the monitor's wait for slot events.
            waitForThread(startedMonitor);
        });
        reached(StartupStep::Pkcs11Initialized);

        DatabaseAccessor &database = DatabaseAccessor::instance();
        TokenMonitor &monitor = TokenMonitor::instance();
        window = std::make_unique<MainWindow>(&monitor, &database);
        undo.add([&window, &startedDatabase] {
            window.reset();
            // With the window gone, the database thread has nobody left to
            // wait for (its connecting and connected signals block).
            waitForThread(startedDatabase);
        });
        window->show();
        reached(StartupStep::WindowShown);

        QObject::connect(&Settings::instance(), &Settings::setDbConnectionString, &database,
                         &DatabaseAccessor::setDbConnectionString);
        Settings::instance().readSettings();
        reached(StartupStep::SettingsRead);

        database.start(QThread::InheritPriority);
        startedDatabase = &database;
        undo.add([&database] { database.quit(); });
        reached(StartupStep::DatabaseThreadStarted);

        monitor.start(QThread::InheritPriority);
        startedMonitor = &monitor;
        reached(StartupStep::MonitorStarted);

        steps.startDeviceService();
        undo.add([&steps] { steps.stopDeviceService(); });
        reached(StartupStep::DeviceServiceStarted);

        if (!window->isVisible())
            throw std::runtime_error("Главное окно недоступно");
        undo.add([] { VlCrypt::instance().release(); });

        reached(StartupStep::EventLoopStarted);
        result = QCoreApplication::exec();
        reached(StartupStep::EventLoopEnded);
        settleGlobalPool(*window);
        if (window->criticalError())
            throw std::runtime_error(*window->criticalError());
        undo.runAll();
    } catch (const SettingsException &e) {
        undo.runAll();
        reached(StartupStep::ShutDownFinished);
        reportSettingsFailure(e);
        return -1;
    } catch (const std::exception &e) {
        undo.runAll();
        reached(StartupStep::ShutDownFinished);
        reportFatalFailure(e);
        return -1;
    }
    reached(StartupStep::ShutDownFinished);
    return result;
}
