/*
 * Prepares a private world for each device-service test: the environment tells the fake helper
 * where to log and how to behave, and a symlink puts it where the client looks for its helper. All
 * of this has to be in place before the client starts. Tests then judge a run from two records,
 * the global action log past logMark and the helper's own request file.
 */
#include "services/tests/device_service_fixture.h"

#include "services/action_log.h"
#include "services/tests/action_log_files.h"
#include "testing/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace servicestest {

void DeviceServiceFixture::SetUp() {
    actionlogtest::ensureApplication();
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ASSERT_EQ(linkFakeHelper(), 0);
    client.setProgramDirectory(QString::fromStdString(programs.path()));
    requestLog = programs.file("requests.txt");
    setenv("FAKE_HELPER_LOG", requestLog.c_str(), 1);
    setenv("FAKE_HELPER_MODE", "answer", 1);
    logMark = ActionLog::instance().lines().size();
}

void DeviceServiceFixture::TearDown() {
    client.stop();
    unsetenv("FAKE_HELPER_LOG");
    unsetenv("FAKE_HELPER_MODE");
    unsetenv("XDG_RUNTIME_DIR");
}

QStringList DeviceServiceFixture::newLogTexts() const {
    QStringList texts;
    const QStringList lines = ActionLog::instance().lines();
    // Cuts off as many characters as a freshly made time stamp has, so this relies on stamps
    // having a constant width.
    for (int i = logMark; i < lines.size(); ++i) texts << lines[i].mid(ActionLog::timestamp().size());
    return texts;
}

std::vector<std::string> DeviceServiceFixture::requestsSeen() const {
    std::vector<std::string> out;
    // A file that was never created reads as no lines, so an empty result means the helper logged
    // nothing.
    std::ifstream in(requestLog);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool DeviceServiceFixture::startAndWaitForHelper() {
    client.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The request that succeeds is logged by the helper too, so requestsSeen() begins with "3
        // 0".
        if (client.removeUnusedDevices()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int DeviceServiceFixture::linkFakeHelper() {
    const std::string fake = vltest::buildDir() + "/services/fake_device_helper";
    return symlink(fake.c_str(), programs.file("telvoinithelper64").c_str());
}

std::string DeviceServiceFixture::script(const std::string &name, const std::string &body) {
    const std::string path = programs.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

}  // namespace servicestest
