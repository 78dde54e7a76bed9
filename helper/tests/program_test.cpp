// The real helper program, run as the workstation or an administrator runs it.
#include "platform/devtree/token_devices.h"
#include "platform/tokenbus/token_bus.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace devtree;

namespace {

// Sets up devices through an in-process bus handle, then runs the program as a child process on
// the same folder, so its effects can be read back through `bus`.
class HelperProgram : public testing::Test {
protected:
    void addToken(const char *serial, bool plugged) {
        tokenbus::TokenSpec spec;
        spec.serial = serial;
        spec.plugged = plugged;
        // A restarted token stays away for a minute. The checks made after the program exits would
        // otherwise race with the token's return.
        spec.restartDelayMs = 60000;
        bus->createToken(spec);
    }

    vltest::ProcessResult run(const std::vector<std::string> &args) {
        std::vector<std::string> argv{vltest::buildDir() + "/telvoinithelper64"};
        argv.insert(argv.end(), args.begin(), args.end());
        vltest::ProcessOptions options;
        // busDir is read at each run, so a test can send the program to another folder after `bus`
        // has been opened.
        options.env[tokenbus::kBusEnvironmentVariable] = busDir;
        return vltest::runProcess(argv, options);
    }

    std::vector<std::string> deviceIds() {
        std::vector<std::string> ids;
        for (const auto &d : bus->devices()) ids.push_back(d.instanceId);
        return ids;
    }

    // The order of these three members matters: busDir is built from tmp and bus from busDir, and
    // destruction runs backwards, so the bus goes before its folder.
    vltest::TempDir tmp;
    std::string busDir = tmp.file("bus");
    std::unique_ptr<tokenbus::Bus> bus = tokenbus::Bus::open(busDir);
};

TEST_F(HelperProgram, RefusesArgumentsItDoesNotKnow) {
    // Actions and serials are case-sensitive: "restartone" takes 0000BEEF elsewhere but refuses
    // 00a1b2c3 here. "remove" tolerates one extra argument, as the next test shows, but not two.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"REMOVE"}, {"restartone"}, {"restartone", "00a1b2c3"}, {"restartone", ""},
        {"server"}, {"server", "../../tmp/x"}, {"remove", "a", "b"}, {"stop"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto r = run(args);
        EXPECT_EQ(r.out, "Wrong arguments\n");
        EXPECT_EQ(r.exitCode, 1);
    }
}

TEST_F(HelperProgram, RemovesPhantomDevicesOfAnyClass) {
    addToken("00A1B2C3", true);
    addToken("0000BEEF", false);
    // An absent disk drive shows that removal goes by absence, not by device class.
    bus->addDevice({0, 0, "USBSTOR\\DISK&VEN_OLD\\1", "DiskDrive", "", false});

    auto r = run({"remove"});
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0);
    // Comparing whole vectors also fixes the order, with the USB device before its reader.
    EXPECT_EQ(deviceIds(), (std::vector<std::string>{tokenUsbDeviceId("00A1B2C3"), tokenReaderId("00A1B2C3")}));

    r = run({"remove", "ignored"});  // nothing left to remove
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(HelperProgram, RestartsReadersOneAtATimeWithTheirPauses) {
    addToken("00A1B2C3", true);
    addToken("0000BEEF", true);
    addToken("0BADF00D", true);

    auto r = run({"restartone", "0000BEEF"});
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0);
    const auto now = tokenbus::nowMs();
    EXPECT_TRUE(bus->token("00A1B2C3")->present(now));
    EXPECT_FALSE(bus->token("0000BEEF")->present(now));

    bus->unplug("0BADF00D");  // a phantom reader is not restarted
    // The time covers the whole child process, including its start, so only a lower bound can be
    // checked.
    const auto start = std::chrono::steady_clock::now();
    r = run({"restartall"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(bus->token("00A1B2C3")->present(tokenbus::nowMs()));
    // The readers of the two plugged tokens: two restarts, a second after each.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
}

TEST_F(HelperProgram, ReportsTheFailureWhenTheDeviceTreeIsUnavailable) {
    // 0x00001f is ERROR_GEN_FAILURE (31) printed with six hex digits.
    const std::pair<const char *, const char *> cases[] = {
        {"remove", "SetupDiGetClassDevs: 0x00001f\nRemove Failed\n"},
        {"restartall", "SetupDiGetClassDevs: 0x00001f\nRestart Failed\n"},
    };
    // No folder can be created below a regular file, so the bus path fails whatever rights the
    // test runs with.
    vltest::writeFile(tmp.file("blocker"), "");
    busDir = tmp.file("blocker") + "/bus";  // cannot be created
    for (const auto &[action, printed] : cases) {
        auto r = run({action});
        EXPECT_EQ(r.out, printed);
        EXPECT_EQ(r.exitCode, 1);
    }
}

TEST_F(HelperProgram, MachineWithoutReadersRestartsNothing) {
    auto r = run({"restartall"});
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(HelperProgram, ServerWithoutAWorkstationEndsSilentlyWithOne) {
    // run() sets only the bus variable. This test also moves XDG_RUNTIME_DIR, so that the
    // session's own runtime folder plays no part.
    vltest::ProcessOptions options;
    options.env["XDG_RUNTIME_DIR"] = tmp.path();
    options.env[tokenbus::kBusEnvironmentVariable] = busDir;
    auto r = vltest::runProcess({vltest::buildDir() + "/telvoinithelper64", "server", "0123456789"}, options);
    // The empty output tells this ending from a refused argument, which also exits with 1 but
    // prints "Wrong arguments".
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
