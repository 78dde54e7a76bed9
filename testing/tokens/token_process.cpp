#include "testing/tokens/token_process.h"

#include "platform/tokenbus/bus_database.h"
#include "services/device_service.h"
#include "testing/paths.h"
#include "token/engine_startup.h"
#include "token/exceptions.h"
#include "token/pkcs11_module.h"
#include "token/token_settings.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace vltokentest {

namespace {

constexpr int kPollMs = 20;

// At the test program's start, before anything uses SQLite, as the
// workstation's main does: the module's bus calls from many threads would
// otherwise take turns on SQLite's statistics lock.
[[maybe_unused]] const bool kSqliteStatisticsOff = tokenbus::switchOffSqliteMemoryStatistics();

TokenProcess *gCurrent = nullptr;

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "token_test";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the process
}

template <typename T>
std::shared_ptr<T> waitForToken(const std::function<std::shared_ptr<T>()> &lookup, std::chrono::milliseconds timeout,
                                const std::string &what)
{
    std::shared_ptr<T> found;
    waitUntil(
        [&] {
            try {
                found = lookup();
            } catch (const TokenNotPresent &) {
            }
            return found != nullptr;
        },
        timeout);
    if (!found)
        throw std::runtime_error("the monitor did not register " + what);
    return found;
}

}  // namespace

TokenProcess::TokenProcess(TokenProcessOptions options) : options_(std::move(options))
{
}

TokenProcess &TokenProcess::current()
{
    if (gCurrent == nullptr)
        throw std::logic_error("no TokenProcess installed");
    return *gCurrent;
}

void TokenProcess::SetUp()
{
    ensureApplication();
    tokensettings::reset();
    if (!options_.caHost.empty() && !tokensettings::set(tokensettings::Key::CaHost, options_.caHost))
        throw std::invalid_argument("bad CA host " + options_.caHost);
    loadEngine();
    bus_ = std::make_unique<PrivateTokenBus>();
    initializePkcs11();
    if (options_.libraryReady)
        options_.libraryReady();
    if (options_.startDeviceService) {
        DeviceServiceClient::instance().setProgramDirectory(QString::fromStdString(vltest::buildDir()));
        startDeviceService();
        // Requests fail quietly until the helper has opened its end of the
        // pipe; a clean-up of the (private) device tree tells when it has.
        if (!waitUntil([] { return removeUnusedDevices(); }))
            throw std::runtime_error("the device-service helper did not answer");
    }
    if (options_.startMonitor) {
        TokenMonitor::instance().start();
    }
}

void TokenProcess::TearDown()
{
    if (options_.startDeviceService)
        stopDeviceService();
    finalizePkcs11();
    // Also a monitor that a test started itself ends with the library.
    TokenMonitor::instance().wait();
    unloadEngine();
}

TokenProcess *installTokenProcess(TokenProcessOptions options)
{
    gCurrent = new TokenProcess(std::move(options));
    ::testing::AddGlobalTestEnvironment(gCurrent);
    return gCurrent;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // What the condition waits for mostly arrives as an event (a run's
        // result, a monitor's report): the thread sleeps until one comes,
        // as a window's event loop does, and looks again at least every
        // 20 ms for what comes without one.
        if (QAbstractEventDispatcher::instance()) {
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(kPollMs);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            QThread::msleep(kPollMs);
        }
    }
}

std::shared_ptr<UserToken> waitForUserToken(const QString &serial, std::chrono::milliseconds timeout)
{
    return waitForToken<UserToken>([&] { return TokenMonitor::instance().userToken(serial); }, timeout,
                                   "user token " + serial.toStdString());
}

std::shared_ptr<AdminToken> waitForAdminToken(std::chrono::milliseconds timeout)
{
    return waitForToken<AdminToken>([] { return TokenMonitor::instance().adminToken(); }, timeout,
                                    "an administrator token");
}

bool waitForTokenGone(const QString &serial, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            try {
                TokenMonitor::instance().token(serial);
                return false;
            } catch (const TokenNotPresent &) {
                return true;
            }
        },
        timeout);
}

std::vector<QString> presentBusSerials()
{
    std::vector<QString> serials;
    std::istringstream lines(TokenProcess::current().tokens().list());
    std::string serial, decimal, slot, state;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::getline(fields, serial, '\t');
        std::getline(fields, decimal, '\t');
        std::getline(fields, slot, '\t');
        std::getline(fields, state, '\t');
        if (state == "present")
            serials.push_back(QString::fromStdString(decimal));
    }
    std::sort(serials.begin(), serials.end());
    return serials;
}

std::string differenceFromBus()
{
    const std::vector<QString> present = presentBusSerials();
    TokenMonitor &monitor = TokenMonitor::instance();
    std::string difference;
    for (const QString &serial : present) {
        try {
            monitor.token(serial);
        } catch (const TokenNotPresent &) {
            difference += "not listed: " + serial.toStdString() + "; ";
        }
    }
    if (monitor.tokenCount() != static_cast<int>(present.size()))
        difference += "the monitor lists " + std::to_string(monitor.tokenCount()) + " tokens, the bus has "
                      + std::to_string(present.size()) + " present";
    return difference;
}

}  // namespace vltokentest
