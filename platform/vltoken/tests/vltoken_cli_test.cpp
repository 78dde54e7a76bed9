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

#include <algorithm>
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

std::string commandLine(const std::vector<std::string> &args) {
    std::string line = "vltoken";
    for (const auto &a : args) line += " '" + a + "'";
    return line;
}

// Every folder and file at and below `path` with its size, or "" when there
// is nothing there: what a command that makes nothing leaves as it was.
std::string contentsOf(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return "";
    const auto line = [&](const fs::path &p) {
        const bool folder = fs::is_directory(fs::symlink_status(p));
        return p.string() + "\t" + (folder ? std::string("folder") : std::to_string(fs::file_size(p))) + "\n";
    };
    std::vector<std::string> lines{line(path)};
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto &e : fs::recursive_directory_iterator(path)) lines.push_back(line(e.path()));
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto &l : lines) all += l;
    return all;
}

// A command, option or value vltoken does not take, each with the words that
// say which; every value create takes is here.
const struct UsageCase {
    std::vector<std::string> args;
    std::string message;
} kUsageErrors[] = {
    {{}, "no command"},
    {{"frobnicate"}, "unknown command frobnicate"},
    {{"create", "--label", "x"}, "create needs --serial"},
    {{"create", "--serial"}, "missing value for --serial"},
    {{"create", "--serial", "2", "extra"}, "unexpected argument extra"},
    {{"create", "--serial", "2", "--colour", "red"}, "unknown option --colour"},
    {{"create", "--serial", "ZZZ"}, "a serial is 1 to 8 hexadecimal digits"},
    {{"create", "--serial", "123456789"}, "a serial is 1 to 8 hexadecimal digits"},
    {{"create", "--serial", "2", "--label", std::string(33, 'L')}, "a label has at most 32 bytes"},
    {{"create", "--serial", "2", "--user-pin", ""}, "the user PIN has 1 to 32 bytes"},
    {{"create", "--serial", "2", "--user-pin", std::string(33, '1')}, "the user PIN has 1 to 32 bytes"},
    {{"create", "--serial", "2", "--so-pin", ""}, "the administrator PIN has 1 to 32 bytes"},
    {{"create", "--serial", "2", "--so-pin", std::string(33, '1')}, "the administrator PIN has 1 to 32 bytes"},
    {{"create", "--serial", "2", "--user-retries", "0"}, "retry counts start at 1"},
    {{"create", "--serial", "2", "--so-retries", "0"}, "retry counts start at 1"},
    {{"create", "--serial", "2", "--so-retries", "-1"}, "bad retry count"},
    {{"create", "--serial", "2", "--model", "other"}, "--model is supported or unknown"},
    {{"create", "--serial", "2", "--firmware-check", "maybe"}, "unknown --firmware-check maybe"},
    {{"create", "--serial", "2", "--firmware-check-delay", "1s"}, "bad delay"},
    {{"create", "--serial", "2", "--restart-delay", "0x"}, "bad delay"},
    {{"create", "--serial", "2", "--verification-key", "0601"}, "--verification-key is"},
    {{"create", "--serial", "2", "--verification-key", "060:00"}, "odd hex length"},
    {{"create", "--serial", "2", "--verification-key", "-1:00"}, "bad hex"},
    {{"create", "--serial", "2", "--verification-key", "0601:"}, "both its parameter set and its value"},
    {{"create", "--serial", "2", "--verification-key", ":0102"}, "both its parameter set and its value"},
    {{"list", "extra"}, "unexpected argument extra"},
    {{"devices", "--all"}, "unknown option --all"},
    {{"firmware", "--unplugged"}, "unknown option --unplugged"},
    {{"plug"}, "plug needs one SERIAL"},
    {{"plug", "1", "--delay", "5"}, "unknown option --delay"},
    {{"unplug", "1", "2"}, "unexpected argument 2"},
    {{"restart", "ZZZ"}, "a serial is 1 to 8 hexadecimal digits"},
    {{"restart", "1", "--delay", "soon"}, "bad delay"},
    {{"fail", "1", "C_Login"}, "fail needs SERIAL|any FUNCTION[:MODE] CODE"},
    {{"fail", "1", "Login", "0x30"}, "a function name starts with C_"},
    {{"fail", "ZZZ", "C_Login", "0x30"}, "a serial is 1 to 8 hexadecimal digits"},
    {{"fail", "1", "C_EX_SlotManage:x", "0x30"}, "bad mode"},
    {{"fail", "1", "C_Login", "zero"}, "bad code"},
    {{"fail", "1", "C_Login", "0"}, "bad code"},
    {{"fail", "1", "C_Login", "-1"}, "bad code"},
    {{"fail", "1", "C_Login", "0x30", "--times", "0"}, "--times"},
    {{"clear-failures", "1", "2"}, "unexpected argument 2"},
    {{"clear-failures", "ZZZ"}, "a serial is 1 to 8 hexadecimal digits"},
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

// Arguments are read and checked whole before the bus is looked for: a
// usage error answers 2 wherever, and a mistyped create makes no bus.
TEST_F(VltokenCli, UsageErrorsAnswer2AndMakeNothingWhereThereIsNoBus) {
    for (const auto &c : kUsageErrors) {
        const auto r = run(c.args);
        EXPECT_EQ(2, r.exitCode) << commandLine(c.args) << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << commandLine(c.args) << "\n" << r.err;
        EXPECT_EQ("", contentsOf(bus)) << commandLine(c.args);
    }
}

TEST_F(VltokenCli, UsageErrorsAnswer2AndChangeNothingOnABus) {
    ASSERT_EQ(0, run({"create", "--serial", "1", "--unplugged"}).exitCode);
    ASSERT_EQ(0, run({"fail", "any", "C_Logout", "0x30"}).exitCode);
    const std::string tokens = run({"list"}).out;
    for (const auto &c : kUsageErrors) {
        const auto r = run(c.args);
        EXPECT_EQ(2, r.exitCode) << commandLine(c.args) << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << commandLine(c.args) << "\n" << r.err;
    }
    EXPECT_EQ(tokens, run({"list"}).out) << "no token made, plugged or unplugged";
    auto opened = tokenbus::Bus::openExisting(bus);
    EXPECT_EQ(0x30u, opened->takeFailure("00000001", "C_Logout", -1)) << "no failure cleared";
    EXPECT_EQ(0u, opened->takeFailure("00000001", "C_Login", -1)) << "no failure added";
}

// What the bus refuses, or a command it cannot carry out, answers 1.
TEST_F(VltokenCli, WhatTheBusRefusesAnswers1) {
    ASSERT_EQ(0, run({"create", "--serial", "1"}).exitCode);
    ASSERT_EQ(0, run({"create", "--serial", "2", "--unplugged"}).exitCode);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"create", "--serial", "1"}, "already exists"},
        {{"plug", "77"}, "no token"},
        {{"unplug", "77"}, "no token"},
        {{"restart", "77"}, "no token"},
        {{"restart", "2"}, "not plugged in"},
    };
    for (const auto &c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(1, r.exitCode) << commandLine(c.args);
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
                 {"list"},
                 {"firmware"},
                 {"devices"},
                 {"plug", "1"},
                 {"unplug", "1"},
                 {"restart", "1", "--delay", "5"},
                 {"fail", "any", "C_Login", "0x30"},
                 {"clear-failures"}}) {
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

// A place that holds no bus is told so, 3, before vltoken looks at whether
// it is safe for one, and is left as it was: /tmp, a folder that others can
// write into, a plain file, a folder whose bus.sqlite is empty.
TEST_F(VltokenCli, APlaceThatHoldsNoBusAnswers3BeforeAnyRefusal) {
    const std::string open = tmp.file("open"), file = tmp.file("file"), empty = tmp.file("empty");
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    vltest::writeFile(file, "");
    ASSERT_EQ(0, mkdir(empty.c_str(), 0700));
    vltest::writeFile(empty + "/bus.sqlite", "");
    ASSERT_EQ(0, chmod((empty + "/bus.sqlite").c_str(), 0600));
    for (const std::string &place : {std::string("/tmp"), open, file, empty}) {
        bus = place;
        // Others write into /tmp meanwhile: only the places of the test's own are compared.
        const bool own = place != "/tmp";
        const std::string before = own ? contentsOf(place) : "";
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"list"}, {"plug", "1"}}) {
            const auto r = run(args);
            EXPECT_EQ(3, r.exitCode) << place << ": " << commandLine(args) << "\n" << r.err;
            EXPECT_NE(std::string::npos, r.err.find("vltoken: there is no token bus in " + place)) << r.err;
            if (own) {
                EXPECT_EQ(before, contentsOf(place)) << commandLine(args);
            }
        }
    }
}

// A bus in a folder that another account may write into, which could put
// its own bus in the user's bus's place, is refused with the folder named,
// and no bus is made beside it.
TEST_F(VltokenCli, RefusesABusInAFolderOthersCanWriteInto) {
    const std::string shared = tmp.file("shared");
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    const std::string existing = shared + "/bus", newBus = shared + "/new";
    bus = existing;
    ASSERT_EQ(0, run({"create", "--serial", "1"}).exitCode);
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    const struct {
        std::string bus;
        std::vector<std::string> args;
    } cases[] = {{existing, {"create", "--serial", "2"}},
                 {existing, {"list"}},
                 {existing, {"unplug", "1"}},
                 {newBus, {"create", "--serial", "2"}}};
    for (const auto &c : cases) {
        bus = c.bus;
        const auto r = run(c.args);
        EXPECT_EQ(1, r.exitCode) << c.bus << ": " << commandLine(c.args);
        EXPECT_NE(std::string::npos, r.err.find("vltoken: refusing the token bus " + c.bus +
                                                ": others can write into the folder " + shared + " above it"))
            << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(newBus));
    ASSERT_EQ(0, chmod(shared.c_str(), 0700));
    bus = existing;
    EXPECT_EQ("00000001\t0000000001\t1\tpresent\t\n", run({"list"}).out);
}

TEST_F(VltokenCli, FailuresAndDevicesReachTheBus) {
    ASSERT_EQ(0, run({"create", "--serial", "5"}).exitCode);
    ASSERT_EQ(0, run({"fail", "5", "C_EX_SlotManage:133", "0x30", "--times", "1"}).exitCode);
    auto opened = tokenbus::Bus::open(bus);
    EXPECT_EQ(0x30u, opened->takeFailure("00000005", "C_EX_SlotManage", 133));
    EXPECT_EQ(0u, opened->takeFailure("00000005", "C_EX_SlotManage", 133));
    // Numbers are decimal unless they start with 0x: 010 is ten, not eight.
    ASSERT_EQ(0, run({"fail", "5", "C_Login", "010", "--times", "1"}).exitCode);
    EXPECT_EQ(10u, opened->takeFailure("00000005", "C_Login", -1));
    ASSERT_EQ(0, run({"unplug", "5"}).exitCode);
    EXPECT_EQ("1\t0\tphantom\tUSB\tUSB\\VID_E7A4&PID_0030\\00000005\n"
              "2\t1\tphantom\tSmartCardReader\tSCFILTER\\CID_VLTOKEN\\00000005\n",
              run({"devices"}).out);
}

}  // namespace
