/*
 * Starts a helper process, hands it the name of a freshly created pipe, and turns each device
 * request into one write and one read on that pipe. The launch settings take effect at the next
 * start(), which sets running_ as its last step; requests and stop() test that flag before
 * touching pipe_, so a failed start makes them return without using the pipe. One mutex covers
 * settings, start, stop and whole exchanges, so a request waits while a launcher is still asking
 * for a password. Counting unused devices bypasses the helper: it walks the device tree in this
 * process and needs no earlier start().
 */
#include "services/device_service.h"

#include "platform/devtree/bus_device_tree.h"
#include "services/action_log.h"
#include "services/helper_process.h"
#include "services/last_error.h"
#include "services/pipe_connection.h"
#include "services/windows_errors.h"
#include "token/scope_guard.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#include <sys/wait.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// Both prefixes end in a space because the number or error text is appended directly.
const char kStartFailure[] = "[Ошибка запуска обслуживания устройств] ";
const char kErrorPrefix[] = "[Ошибка] ";
// pkexec's exit code when the operator dismissed its authentication dialog.
constexpr int kLauncherDismissed = 126;
constexpr int kLauncherPollMs = 50;
// An enumeration that fails this many indexes in a row is failing for good.
constexpr int kMaxConsecutiveEnumFailures = 16;

// Logging must not turn a handled failure into a new one, so a std::exception from the write ends
// here.
void writeGlobalLog() {
    try {
        ActionLog::instance().write();
    } catch (const std::exception &) {
        // The lines stay in the buffer; a later write takes them along.
    }
}

// A failed start or request: its label with a number (a Windows error code,
// or the request's argument), the failure's text when there is one; then the
// global log is written.
void logFailure(const QString &label, std::uint32_t number, const std::exception *error = nullptr) {
    ActionLog &log = ActionLog::instance();
    log.append(label + QString::number(number));
    if (error) log.append(kErrorPrefix + QString::fromUtf8(error->what()));
    writeGlobalLog();
}

// Qt knows the application directory only once an application object exists. Without one, the
// /proc/self/exe link is resolved to the real executable and its folder taken.
QString defaultProgramDirectory() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

}  // namespace

// Values from kLimit (4294967292) up are drawn again. If those last four were kept, their
// remainders 0 to 3 would make the characters '0' to '3' slightly likelier than the rest.
std::string randomString(std::size_t length) {
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr std::uint32_t kLimit = 36u * 119304647u;  // the largest multiple of 36 below 2^32
    std::random_device source;
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        std::uint32_t value;
        do {
            value = static_cast<std::uint32_t>(source());
        } while (value >= kLimit);
        out.push_back(kAlphabet[value % 36]);
    }
    return out;
}

DeviceServiceClient &DeviceServiceClient::instance() {
    // Destroyed at exit, which closes the server end and removes its socket.
    static DeviceServiceClient client;
    return client;
}

DeviceServiceClient::DeviceServiceClient() = default;

DeviceServiceClient::~DeviceServiceClient() = default;

// Goes by the processor the program runs on, not by how it was built: "x86_64" and "arm64" give
// the 64 name, "i386" the 32 one.
QString DeviceServiceClient::programName() {
    return QSysInfo::currentCpuArchitecture().contains("64") ? QStringLiteral("telvoinithelper64")
                                                             : QStringLiteral("telvoinithelper32");
}

QString DeviceServiceClient::programPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    QString directory = programDirectory_.isEmpty() ? defaultProgramDirectory() : programDirectory_;
    return QFileInfo(directory + "/" + programName()).absoluteFilePath();
}

// Trimming makes a setting of blanks count as empty, which means a direct start.
void DeviceServiceClient::setLauncher(const QString &launcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    launcher_ = launcher.trimmed();
}

void DeviceServiceClient::setProgramDirectory(const QString &directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    programDirectory_ = directory;
}

void DeviceServiceClient::setLauncherWaitMs(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    launcherWaitMs_ = milliseconds;
}

void DeviceServiceClient::setDeviceTree(devtree::DeviceTree *tree) {
    std::lock_guard<std::mutex> lock(mutex_);
    tree_ = tree;
}

bool DeviceServiceClient::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

std::optional<int> DeviceServiceClient::helperExitCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The wait status has a meaning only once the process has ended, so that is tested first.
    if (!helperEnd_ || !helperEnd_->ended) return std::nullopt;
    const int status = helperEnd_->waitStatus;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void DeviceServiceClient::start() {
    // programPath() locks mutex_ itself, and std::mutex is not recursive, so this call has to come
    // before the lock below.
    const QString program = programPath();
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before anything can fail: after an early return or exception, requests are refused
    // and helperExitCode() does not report the previous helper.
    running_ = false;
    helperEnd_.reset();
    try {
        const std::string name = randomString(10);
        pipe_.reset();  // the previous end goes first: its socket and folder with it
        pipe_ = std::make_unique<PipeConnection>(name, PipeConnection::kServerMode);

        // With a launcher "pkexec" the list is pkexec, the helper's absolute path, "server", the
        // pipe name; without one it begins at the helper's path.
        std::vector<std::string> argv;
        if (!launcher_.isEmpty()) argv.push_back(launcher_.toStdString());
        argv.push_back(program.toStdString());
        argv.push_back("server");
        argv.push_back(name);
        StartedProcess process;
        if (int error = startProcess(argv, process)) {
            logFailure(kStartFailure, windowsErrorFromErrno(error));
            return;
        }
        // Kept before the launcher is waited for, so that helperExitCode() can still tell how a
        // refused launcher ended, 126 for example.
        helperEnd_ = process.end;
        // The helper this workstation started may connect (root may too).
        pipe_->allowClientProcess(process.pid);

        if (!launcher_.isEmpty()) {
            // Wait until the helper is up or the launcher has given up: a
            // declined password prompt is a failed start.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(launcherWaitMs_);
            // Running out of time is not a failure: the loop simply ends and running_ becomes
            // true. Requests made before the helper connects are then dealt with in exchange().
            while (std::chrono::steady_clock::now() < deadline) {
                if (pipe_->waitForClient(kLauncherPollMs)) break;
                if (!process.end->ended) continue;
                const int status = process.end->waitStatus;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;  // handed the helper on
                // Exit code 126 is logged as a cancellation; another non-zero code, or death by a
                // signal, is logged as access denied. Both leave running_ false.
                const std::uint32_t code = WIFEXITED(status) && WEXITSTATUS(status) == kLauncherDismissed
                                               ? ERROR_CANCELLED
                                               : ERROR_ACCESS_DENIED;
                logFailure(kStartFailure, code);
                return;
            }
        }
        running_ = true;
    } catch (const std::exception &e) {
        logFailure(kStartFailure, lastErrorCode(), &e);
    } catch (...) {
    }
}

// Sends the stop command without reading a reply. A failed write is ignored, and running_ is
// cleared either way, so later requests return false.
void DeviceServiceClient::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        try {
            pipe_->write(PipeMessage::request(StopCommand));
        } catch (...) {
        }
    }
    running_ = false;
}

// True only when the helper replied with success; a refusal by the helper and a failed pipe both
// give false, but only the latter is logged. The lock spans write and read, so that one thread
// cannot take the reply to another's request. A failure leaves running_ set, and the next request
// tries the pipe again.
bool DeviceServiceClient::exchange(std::uint8_t command, std::uint32_t argument,
                                   const QString &failureLabel, bool labelWithArgument) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    try {
        pipe_->write(PipeMessage::request(command, argument));
        return pipe_->read().status() == SuccessStatus;
    } catch (const std::exception &e) {
        // Read first, before logging makes further calls that might change the last error.
        const std::uint32_t code = lastErrorCode();
        // The helper has not opened its end yet (its start is still under way).
        if (code == ERROR_PIPE_LISTENING) return false;
        logFailure(failureLabel, labelWithArgument ? argument : code, &e);
        return false;
    } catch (...) {
        return false;
    }
}

bool DeviceServiceClient::restartAllDevices() {
    return exchange(RestartAllDevicesCommand, 0, QStringLiteral("[Ошибка перезапуска устройств] "), false);
}

bool DeviceServiceClient::restartDevice(std::uint32_t serialNumber) {
    // The label ends where the serial number belongs, so a failure for device 1234 logs 1234 after
    // it instead of the error code.
    return exchange(RestartDeviceCommand, serialNumber,
                    QStringLiteral("[Ошибка перезапуска устройства с серийным номером: ] "), true);
}

bool DeviceServiceClient::removeUnusedDevices() {
    return exchange(RemoveUnusedDevicesCommand, 0, QStringLiteral("[Ошибка удаления неиспользуемых устройств] "),
                    false);
}

bool DeviceServiceClient::countUnusedDevices(unsigned threshold) {
    using namespace devtree;
    // Only the pointer is read under the mutex. The enumeration runs unlocked and does not hold up
    // requests, so a tree that was set must outlive the count.
    DeviceTree *tree;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tree = tree_;
    }
    if (!tree) tree = &machineDeviceTree();

    // Without DIGCF_PRESENT the list also holds devices that are no longer attached, which are the
    // ones to be counted.
    HDEVINFO list = tree->SetupDiGetClassDevs(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    if (list == INVALID_HANDLE_VALUE) throw std::runtime_error("SetupDiGetClassDevs failed: INVALID_HANDLE_VALUE");
    auto destroyList = onScopeExit([&] { tree->SetupDiDestroyDeviceInfoList(list); });
    unsigned count = 0;
    int failuresInARow = 0;
    for (DWORD index = 0; failuresInARow < kMaxConsecutiveEnumFailures; ++index) {
        SP_DEVINFO_DATA data{};
        // SetupAPI requires the structure's size to be filled in before the call.
        data.cbSize = sizeof data;
        if (!tree->SetupDiEnumDeviceInfo(list, index, &data)) {
            if (tree->GetLastError() == ERROR_NO_MORE_ITEMS) break;
            ++failuresInARow;
            // A single bad index is skipped. Fifteen failures followed by a success start the
            // tally again; the sixteenth in a row ends the loop with the count reached so far.
            continue;
        }
        failuresInARow = 0;
        DWORD status = 0, problem = 0;
        CONFIGRET result = tree->CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0);
        // These two results mean that the listed device has no live node. Other errors are not
        // taken as proof of that and add nothing.
        if (result == CR_NO_SUCH_DEVINST || result == CR_NO_SUCH_VALUE) ++count;
    }
    ActionLog::instance().append("[Обнаружено неиспользуемых устройств: ] " + QString::number(count));
    // The threshold is inclusive: with 3 found, a threshold of 3 gives true and 4 gives false; 0
    // is always met.
    return count >= threshold;
}

void startDeviceService() { DeviceServiceClient::instance().start(); }
void stopDeviceService() { DeviceServiceClient::instance().stop(); }
bool restartAllDevices() { return DeviceServiceClient::instance().restartAllDevices(); }
bool restartDevice(std::uint32_t serialNumber) { return DeviceServiceClient::instance().restartDevice(serialNumber); }
bool removeUnusedDevices() { return DeviceServiceClient::instance().removeUnusedDevices(); }
bool countUnusedDevices(unsigned threshold) { return DeviceServiceClient::instance().countUnusedDevices(threshold); }
