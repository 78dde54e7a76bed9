#pragma once
// A device-service client of its own per test, whose helper program is the
// scriptable fake helper (built beside the tests), in a private runtime folder.
#include "services/device_service.h"
#include "testing/temp_dir.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace servicestest {

class DeviceServiceFixture : public testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Texts of the global log lines appended since the test began, without
    // their time stamps.
    QStringList newLogTexts() const;
    // What the fake helper received, one "command argument" per request.
    std::vector<std::string> requestsSeen() const;
    // Starts the client and waits until the helper answers a first request
    // (command 3); false when it never does.
    bool startAndWaitForHelper();
    // Puts the fake helper into the program folder under the helper's name;
    // symlink()'s result (-1 when something of that name is there already).
    int linkFakeHelper();
    // Writes an executable shell script into the program folder; returns its path.
    std::string script(const std::string &name, const std::string &body);

    DeviceServiceClient client;
    vltest::TempDir runtime;
    vltest::TempDir programs;
    std::string requestLog;
    int logMark = 0;
};

}  // namespace servicestest
