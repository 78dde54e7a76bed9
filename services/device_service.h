#pragma once
// The workstation's side of the device service. Removing devices the machine
// still lists but that are gone, and restarting token readers, need
// administrator rights the workstation does not run with; so at start-up it
// creates the server end of a private pipe under a random name and starts the
// helper program (telvoinithelper64, beside the program) with that name, and
// later sends it one request at a time.
//
// The helper is started directly, or through an elevation launcher (such as
// pkexec) when one is set. A start that fails, or a launcher that is declined
// or refuses, is logged and the workstation goes on without the helper: every
// request then returns false at once.
//
// Requests come from worker threads, several at a time; each holds the
// client's exchange mutex from its request to its reply.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class PipeConnection;
struct ProcessEnd;
namespace devtree {
class DeviceTree;
}

class DeviceServiceClient {
public:
    // The process-wide client the free functions below use.
    static DeviceServiceClient &instance();

    DeviceServiceClient();
    ~DeviceServiceClient();
    DeviceServiceClient(const DeviceServiceClient &) = delete;
    DeviceServiceClient &operator=(const DeviceServiceClient &) = delete;

    void start();  // never throws
    void stop();   // never throws
    bool restartAllDevices();
    bool restartDevice(std::uint32_t serialNumber);
    bool removeUnusedDevices();
    // Throws std::runtime_error when the device list cannot be had.
    bool countUnusedDevices(unsigned threshold);
    bool isRunning() const;
    // How the last started helper (or its launcher) ended: its exit code, or
    // -1 when a signal ended it; nothing while it runs or if none started.
    std::optional<int> helperExitCode() const;

    // Empty (the default): start the helper directly. Otherwise the program
    // (a name searched in PATH, or a path) that starts it elevated; it gets
    // the helper's absolute path and arguments as its own.
    void setLauncher(const QString &launcher);
    // Where the helper program is; by default the program's own folder.
    void setProgramDirectory(const QString &directory);
    // How long a launcher may take (its password prompt) before the helper
    // counts as started even though it has not connected yet.
    void setLauncherWaitMs(int milliseconds);
    // The device tree the count looks at; by default the machine's.
    void setDeviceTree(devtree::DeviceTree *tree);

    // "telvoinithelper64" when the processor's architecture name holds "64",
    // otherwise "telvoinithelper32".
    static QString programName();
    QString programPath() const;

private:
    bool exchange(std::uint8_t command, std::uint32_t argument, const QString &failureLabel,
                  bool labelWithArgument);
    bool launch(const std::string &pipeName);

    mutable std::mutex mutex_;  // the exchange mutex; also guards the state below
    std::unique_ptr<PipeConnection> pipe_;
    std::shared_ptr<ProcessEnd> helperEnd_;
    bool running_ = false;
    QString launcher_;
    QString programDirectory_;
    int launcherWaitMs_ = 120000;
    devtree::DeviceTree *tree_ = nullptr;
};

// The workstation's calls, on DeviceServiceClient::instance().
void startDeviceService();
void stopDeviceService();
bool restartAllDevices();
bool restartDevice(std::uint32_t serialNumber);
bool removeUnusedDevices();
bool countUnusedDevices(unsigned threshold);

// `length` characters from 0-9a-z, each drawn without bias from the system's
// secure random source.
std::string randomString(std::size_t length);
