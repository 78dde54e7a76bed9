// Drives the real vltoken binary, as the checks outside the project do.
#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"
#include "testing/other_user.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

class VltokenCli : public ::testing::Test {
protected:
    vltest::TempDir tmp;
    std::string bus = tmp.file("bus");

    vltest::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), vltest::buildDir() + "/vltoken");
        vltest::ProcessOptions o;
        o.env["VLTOKEN_BUS"] = bus;
        return vltest::runProcess(args, o);
    }
};

TEST_F(VltokenCli, CreateListPlugUnplugRestart) {
    auto c = run({"create", "--serial", "00abcdef", "--label", "Token A", "--user-pin", "1111", "--so-pin", "2222"});
    ASSERT_EQ(0, c.exitCode) << c.err;
    EXPECT_EQ("00ABCDEF slot 1\n", c.out);
    ASSERT_EQ(0, run({"create", "--serial", "12", "--unplugged", "--model", "unknown"}).exitCode);

    // Each serial also as the workstation shows it.
    EXPECT_EQ("00ABCDEF\t0011259375\t1\tpresent\tToken A\n00000012\t0000000018\t2\tunplugged\t\n",
              run({"list"}).out);
    EXPECT_EQ(0, run({"plug", "12"}).exitCode);
    EXPECT_EQ(0, run({"unplug", "00ABCDEF"}).exitCode);
    EXPECT_EQ(0, run({"restart", "12", "--delay", "60000"}).exitCode);
    EXPECT_EQ("00ABCDEF\t0011259375\t1\tunplugged\tToken A\n00000012\t0000000018\t2\trestarting\t\n",
              run({"list"}).out);

    auto opened = tokenbus::Bus::open(bus);
    EXPECT_FALSE(opened->token("12")->supportedModel);
}

// An operator reconnects a token by hand after a firmware write: plugged in
// again, it checks the image, and `firmware` shows it before and after.
TEST_F(VltokenCli, FirmwareShowsAWrittenImageUntilTheTokenChecksItWhenPluggedIn) {
    ASSERT_EQ(0, run({"create", "--serial", "1", "--firmware-check", "fail"}).exitCode);
    ASSERT_EQ(0, run({"create", "--serial", "2", "--firmware-check", "missing"}).exitCode);
    EXPECT_EQ("00000001\tno image pending\tpassed\n00000002\tno image pending\tno check\n", run({"firmware"}).out);
    {
        // An image written, as the token module records one.
        auto opened = tokenbus::Bus::open(bus);
        tokenbus::Transaction tx(opened->database());
        tx.exec("UPDATE tokens SET fw_pending = fw_pending + 1");
        tx.commit();
    }
    EXPECT_EQ("00000001\timage pending\tpassed\n00000002\timage pending\tno check\n", run({"firmware"}).out);
    ASSERT_EQ(0, run({"unplug", "1"}).exitCode);
    ASSERT_EQ(0, run({"plug", "1"}).exitCode);
    EXPECT_EQ("00000001\tno image pending\tfailed\n00000002\timage pending\tno check\n", run({"firmware"}).out);
    EXPECT_NE(std::string::npos, run({"--help"}).out.find("\n  firmware "));
}

TEST_F(VltokenCli, BadInputIsRefusedWithItsExitCode) {
    ASSERT_EQ(0, run({"create", "--serial", "1"}).exitCode);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *message;
    } cases[] = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"create", "--label", "x"}, 2, "needs --serial"},
        {{"create", "--serial", "1"}, 1, "already exists"},
        {{"create", "--serial", "123456789"}, 1, "hexadecimal"},
        {{"create", "--serial", "2", "--firmware-check", "maybe"}, 2, "--firmware-check"},
        {{"create", "--serial", "2", "--colour", "red"}, 2, "unknown option"},
        {{"create", "--serial", "2", "--user-pin", std::string(33, '1')}, 1, "1 to 32 bytes"},
        {{"create", "--serial", "2", "--so-pin", ""}, 1, "1 to 32 bytes"},
        {{"plug"}, 2, "one SERIAL"},
        {{"unplug", "77"}, 1, "no token"},
        {{"restart", "77"}, 1, "no token"},
        {{"fail", "1", "Login", "0x30"}, 2, "C_"},
        {{"fail", "1", "C_Login", "zero"}, 2, "bad code"},
        {{"fail", "1", "C_Login", "0x30", "--times", "0"}, 1, "at least once"},
    };
    for (const auto &c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.message;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

// In a new shell, without VLTOKEN_BUS, vltoken uses the bus that
// scripts/run.sh makes by default, the folder "tokenbus" beside vltoken
// (build/tokenbus), and says so. A copy of vltoken in a folder of the
// test's own keeps the test away from the build tree's bus.
TEST_F(VltokenCli, WithoutTheBusVariableUsesTheBusBesideItAndSaysSo) {
    const std::string bin = tmp.file("bin");
    ASSERT_EQ(0, mkdir(bin.c_str(), 0700));
    std::filesystem::copy_file(vltest::buildDir() + "/vltoken", bin + "/vltoken");
    ASSERT_EQ(0, chmod((bin + "/vltoken").c_str(), 0700));
    const struct {
        const char *name;
        bool empty;  // set, but to nothing
        const char *serial;
    } cases[] = {{"unset", false, "1"}, {"empty", true, "2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vltest::ProcessOptions o;
        if (c.empty)
            o.env["VLTOKEN_BUS"] = "";
        else
            o.unsetEnv.push_back("VLTOKEN_BUS");
        const auto created = vltest::runProcess({bin + "/vltoken", "create", "--serial", c.serial}, o);
        EXPECT_EQ(0, created.exitCode) << created.err;
        EXPECT_EQ("vltoken: VLTOKEN_BUS is not set: using the bus beside vltoken, " + bin + "/tokenbus\n", created.err);
    }
    EXPECT_EQ(2u, tokenbus::Bus::open(bin + "/tokenbus")->tokens().size());
}

// The planted bus of another account's making: a folder and a database open
// to all. vltoken refuses it, says why, and writes nothing into it.
TEST_F(VltokenCli, RefusesABusOthersCanReach) {
    ASSERT_EQ(0, mkdir(bus.c_str(), 0700));
    ASSERT_EQ(0, chmod(bus.c_str(), 0777));
    vltest::writeFile(bus + "/bus.sqlite", "");
    ASSERT_EQ(0, chmod((bus + "/bus.sqlite").c_str(), 0666));
    if (vltest::canActAsOtherUser()) {
        ASSERT_EQ(0, chown((bus + "/bus.sqlite").c_str(), vltest::otherUserId(), vltest::otherGroupId()));
        ASSERT_EQ(0, chown(bus.c_str(), vltest::otherUserId(), vltest::otherGroupId()));
    }
    const auto r = run({"create", "--serial", "1"});
    EXPECT_EQ(1, r.exitCode);
    const std::string why = vltest::canActAsOtherUser() ? "the folder belongs to another account"
                                                        : "others can write into the folder (mode 0777)";
    EXPECT_NE(std::string::npos, r.err.find("vltoken: refusing the token bus " + bus + ": " + why)) << r.err;
    EXPECT_EQ("", vltest::readFile(bus + "/bus.sqlite"));
}

// A mistyped VLTOKEN_BUS, or build/tokenbus before the first run: the
// commands that only look at tokens or drive them say there is no bus and
// answer 3, which scripts tell from a failure, making nothing; create makes
// the bus.
TEST_F(VltokenCli, WhereThereIsNoBusOnlyCreateMakesOne) {
    const struct {
        const char *name;
        bool folder;  // the folder is there, empty
    } places[] = {{"no folder", false}, {"an empty folder", true}};
    for (const auto &place : places) {
        SCOPED_TRACE(place.name);
        vltest::TempDir top;
        bus = top.file("bus");
        if (place.folder) {
            ASSERT_EQ(0, mkdir(bus.c_str(), 0700));
        }
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"list"}, {"firmware"}, {"devices"}, {"plug", "1"}, {"fail", "any", "C_Login", "0x30"}}) {
            const auto r = run(args);
            EXPECT_EQ(3, r.exitCode) << args.front();
            EXPECT_EQ("", r.out) << args.front();
            EXPECT_NE(std::string::npos, r.err.find("vltoken: there is no token bus in " + bus)) << r.err;
            EXPECT_EQ(place.folder, std::filesystem::exists(bus)) << args.front();
            EXPECT_FALSE(std::filesystem::exists(bus + "/bus.sqlite")) << args.front();
        }
        EXPECT_EQ(2, run({"frobnicate"}).exitCode) << "a typo is a usage error, bus or none";
        EXPECT_EQ(2, run({"create", "--label", "x"}).exitCode) << "create without its serial";
        EXPECT_EQ(2, run({"create", "--serial", "1", "--model", "other"}).exitCode);
        EXPECT_FALSE(std::filesystem::exists(bus + "/bus.sqlite"));
        ASSERT_EQ(0, run({"create", "--serial", "1"}).exitCode);
        EXPECT_EQ("00000001\t0000000001\t1\tpresent\t\n", run({"list"}).out);
    }
}

// A bus in a folder that another account may write into, which could put
// its own bus in the user's bus's place, is refused with the folder named:
// a new one is not made there, one made before is not used.
TEST_F(VltokenCli, RefusesABusInAFolderOthersCanWriteInto) {
    const std::string shared = tmp.file("shared");
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    bus = shared + "/bus";
    const auto refused = [&](const std::vector<std::string> &args) {
        ASSERT_EQ(0, chmod(shared.c_str(), 0777));
        const auto r = run(args);
        EXPECT_EQ(1, r.exitCode) << args.front();
        EXPECT_NE(std::string::npos, r.err.find("vltoken: refusing the token bus " + bus +
                                                ": others can write into the folder " + shared + " above it"))
            << r.err;
        ASSERT_EQ(0, chmod(shared.c_str(), 0700));
    };
    refused({"create", "--serial", "1"});
    EXPECT_FALSE(std::filesystem::exists(bus));
    ASSERT_EQ(0, run({"create", "--serial", "1"}).exitCode);
    refused({"list"});
}

TEST_F(VltokenCli, FailuresAndDevicesReachTheBus) {
    ASSERT_EQ(0, run({"create", "--serial", "5"}).exitCode);
    ASSERT_EQ(0, run({"fail", "5", "C_EX_SlotManage:133", "0x30", "--times", "1"}).exitCode);
    auto opened = tokenbus::Bus::open(bus);
    EXPECT_EQ(0x30u, opened->takeFailure("00000005", "C_EX_SlotManage", 133));
    EXPECT_EQ(0u, opened->takeFailure("00000005", "C_EX_SlotManage", 133));
    ASSERT_EQ(0, run({"unplug", "5"}).exitCode);
    EXPECT_EQ("1\t0\tphantom\tUSB\tUSB\\VID_E7A4&PID_0030\\00000005\n"
              "2\t1\tphantom\tSmartCardReader\tSCFILTER\\CID_VLTOKEN\\00000005\n",
              run({"devices"}).out);
}

}  // namespace
