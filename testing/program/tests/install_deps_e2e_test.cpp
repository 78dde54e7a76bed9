// scripts/install-deps.sh as a user who is not root and has no sudo (the
// first step of scripts/run.sh): nothing is asked of a machine where every
// package is installed; a missing package is named, with no root needed to
// find that out, and only when the set asked for holds it. The package
// database is a stand-in dpkg-query in a PATH of the test's own, which also
// holds a non-root `id` and no sudo.
//
// The sets themselves, as --print lists them, against the machine's real
// package database (nothing is installed or removed): what run.sh installs
// holds no server and no test tool, and every file that run.sh's and
// run-vnc.sh's steps use comes from a package of their sets.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int exitCode;
    std::string err;
    bool aptRan;
};

// Runs install-deps.sh for the sets with `missing` (a package name, a
// locale, or empty) reported as not installed, or not generated.
Outcome installDeps(const std::string &missing, const std::vector<std::string> &sets = {})
{
    vltest::TempDir bin;
    const auto tool = [&bin](const std::string &name, const std::string &body) {
        // The interpreter is given by full path, since PATH leads nowhere but this folder. The
        // file also needs its execute bits before the script can call it by name.
        vltest::writeFile(bin.file(name), "#!/bin/bash\n" + body + "\n");
        ::chmod(bin.file(name).c_str(), 0755);
    };
    // Any call of `id`, whatever its options, answers with a user number that is not 0, root's.
    tool("id", "echo 1000");
    // dpkg-query -W -f='${Status}' PACKAGE
    tool("dpkg-query", "[ \"${@: -1}\" = '" + missing + "' ] && exit 1; printf 'install ok installed'");
    tool("grep", "exec /bin/grep \"$@\"");
    // locale -a, in its own spelling: "ru_RU.utf8" for ru_RU.UTF-8.
    tool("locale", "for l in C C.utf8 POSIX de_DE.utf8 ru_RU.utf8; do [ \"${l%.utf8}.UTF-8\" = '" + missing +
                       "' ] || echo \"$l\"; done");
    tool("apt-get", "touch " + bin.file("apt-ran"));
    vltest::ProcessOptions options;
    options.env["PATH"] = bin.path();
    std::vector<std::string> argv = {"/bin/bash", vltest::sourceDir() + "/scripts/install-deps.sh"};
    // With no sets the script gets no argument at all, which is the case the NoSetIsAll row
    // covers.
    argv.insert(argv.end(), sets.begin(), sets.end());
    const vltest::ProcessResult result = vltest::runProcess(argv, options);
    return {result.exitCode, result.err, ::access(bin.file("apt-ran").c_str(), F_OK) == 0};
}

TEST(InstallDeps, AUserWithoutRootNeedsNothingWhenEveryPackageIsThere)
{
    const Outcome outcome = installDeps("");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(outcome.aptRan);
}

TEST(InstallDeps, AMissingPackageIsNamedToAUserWithoutRoot)
{
    const Outcome outcome = installDeps("sqlite3");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("missing: sqlite3"), std::string::npos) << outcome.err;
    EXPECT_FALSE(outcome.aptRan);
}

struct MissingCase {
    const char *name;
    std::vector<std::string> sets;
    std::string missing;
    bool named;  // else nothing is asked at all
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of MissingCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const MissingCase &c, std::ostream *out) { *out << c.name; }

class MissingPackage : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingPackage, IsNamedOnlyWhenTheSetAskedForHoldsIt)
{
    const MissingCase &c = GetParam();
    const Outcome outcome = installDeps(c.missing, c.sets);
    EXPECT_FALSE(outcome.aptRan);
    if (c.named) {
        EXPECT_EQ(outcome.exitCode, 1);
        // The line break ends the search text, so the name must be the whole rest of its line:
        // "missing: clang" followed by a second name would not match.
        EXPECT_NE(outcome.err.find("missing: " + c.missing + "\n"), std::string::npos) << outcome.err;
    } else {
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
    }
}

// Several names come twice, with and without the set that holds them: postgresql is not asked for
// by "run" but is by "all". The last argument makes each row's name part of the test's name, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingPackage,
    ::testing::Values(MissingCase{"RunNeedsSqlite", {"run"}, "sqlite3", true},
                      MissingCase{"RunNeedsTheGostEngine", {"run"}, "libengine-gost-openssl", true},
                      MissingCase{"RunNeedsNoDatabaseServer", {"run"}, "postgresql", false},
                      MissingCase{"RunNeedsNoFuzzCompiler", {"run"}, "clang", false},
                      MissingCase{"RunNeedsNoVncServer", {"run"}, "tigervnc-standalone-server", false},
                      MissingCase{"VncNeedsItsServer", {"run", "vnc"}, "tigervnc-standalone-server", true},
                      MissingCase{"AllNeedsTheDatabaseServer", {"all"}, "postgresql", true},
                      MissingCase{"NoSetIsAll", {}, "softhsm2", true},
                      MissingCase{"AllNeedsTheRussianLocale", {"all"}, "ru_RU.UTF-8", true},
                      MissingCase{"RunNeedsNoLocale", {"run"}, "ru_RU.UTF-8", false}),
    [](const ::testing::TestParamInfo<MissingCase> &info) { return std::string(info.param.name); });

// "a\nb\n" gives "a" and "b": the final line break adds no empty entry, and empty text gives an
// empty vector.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::set<std::string> printed(const std::vector<std::string> &sets)
{
    std::vector<std::string> argv = {"/bin/bash", vltest::sourceDir() + "/scripts/install-deps.sh", "--print"};
    argv.insert(argv.end(), sets.begin(), sets.end());
    const vltest::ProcessResult result = vltest::runProcess(argv);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller goes on with whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> names = lines(result.out);
    return std::set<std::string>(names.begin(), names.end());
}

TEST(PackageSets, RunInstallsNoServerAndNoTestToolAndAllHoldsEverySet)
{
    const std::set<std::string> run = printed({"run"});
    const std::set<std::string> all = printed({"all"});
    for (const char *unwanted : {"postgresql", "odbc-postgresql", "clang", "libclang-rt-14-dev", "llvm", "softhsm2",
                                 "opensc", "gnutls-bin", "libbotan-2-dev", "libgcrypt20-dev", "nettle-dev",
                                 "libgnutls28-dev", "xvfb", "poppler-utils", "x11-utils",
                                 "tigervnc-standalone-server"})
        EXPECT_EQ(run.count(unwanted), 0u) << unwanted;
    // std::includes needs both ranges sorted the same way, which std::set guarantees.
    for (const std::set<std::string> &set : {run, printed({"vnc"})})
        EXPECT_TRUE(std::includes(all.begin(), all.end(), set.begin(), set.end()));
}

// The package that installed each file (dpkg-query -S; "*/" may stand for
// the architecture's folder), by the file as given.
std::map<std::string, std::string> owners(const std::vector<std::string> &files)
{
    std::vector<std::string> argv = {"dpkg-query", "-S"};
    argv.insert(argv.end(), files.begin(), files.end());
    // The exit code is left aside: dpkg-query reports failure when one file has no owner, yet
    // still prints the others. A file without an owner is absent from the returned map.
    const std::vector<std::string> found = lines(vltest::runProcess(argv).out);
    std::map<std::string, std::string> out;
    for (const std::string &file : files) {
        // "package[:arch][, other]: /path"
        for (const std::string &line : found) {
            const std::string path = line.substr(line.find(": ") + 2);
            const bool pattern = file.rfind("*/", 0) == 0;
            if (pattern ? path.size() >= file.size() - 1 &&
                              path.compare(path.size() - (file.size() - 1), std::string::npos, file, 1) == 0
                        : path == file) {
                // "libgmock-dev:amd64: /usr/lib/..." is cut at the first colon, giving
                // "libgmock-dev". The first matching line wins.
                out[file] = line.substr(0, line.find_first_of(":,"));
                break;
            }
        }
    }
    return out;
}

// The packages the given ones depend on directly, alternatives included.
std::set<std::string> directDependencies(const std::set<std::string> &packages)
{
    std::vector<std::string> argv = {"dpkg-query", "-W", "-f=${Depends},${Pre-Depends}\n"};
    argv.insert(argv.end(), packages.begin(), packages.end());
    std::set<std::string> out;
    std::string text = vltest::runProcess(argv).out;
    // Turning "|" into a comma makes each alternative an item of its own.
    std::replace(text.begin(), text.end(), '|', ',');
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        std::istringstream words(item);
        std::string name;
        // The first word drops the version: "python3:any (>= 3.9)" gives "python3:any", and the
        // cut at the colon leaves "python3". A blank item, as an empty field leaves, adds nothing.
        if (words >> name)
            out.insert(name.substr(0, name.find(':')));
    }
    return out;
}

// The format has no line break, so the output can be compared with "yes" as it is. Debian packages
// need not declare a dependency on an essential package, so one may be used without being in a
// set.
bool essential(const std::string &package)
{
    return vltest::runProcess({"dpkg-query", "-W", "-f=${Essential}", package}).out == "yes";
}

struct UsedFile {
    const char *file;
    const char *usedBy;
};

TEST(PackageSets, EveryFileTheRunStepsUseComesFromTheirSets)
{
    // Each entry pairs the sets installed together with the files needed then, so the second one
    // also accepts a package that only "run" brings.
    const std::vector<std::pair<std::vector<std::string>, std::vector<UsedFile>>> used = {
        {{"run"},
         {{"/usr/bin/cmake", "the build"}, {"/usr/bin/ninja", "the build"}, {"/usr/bin/g++", "the build"},
          {"/usr/bin/mold", "the build"}, {"/usr/bin/git", "the build's source revision"},
          {"/usr/bin/pkg-config", "the build's engine folder"}, {"/usr/include/openssl/ssl.h", "the build"},
          {"/usr/include/cups/cups.h", "the build"}, {"/usr/include/sqlite3.h", "the build"},
          {"/usr/include/sql.h", "the build"}, {"/usr/include/p11-kit-1/p11-kit/pkcs11.h", "the build"},
          {"*/cmake/Qt5Sql/Qt5SqlConfig.cmake", "the build"}, {"*/cmake/Qt5DBus/Qt5DBusConfig.cmake", "the build"},
          {"*/cmake/Qt5Svg/Qt5SvgConfig.cmake", "the build"},
          {"*/cmake/GTest/GTestConfig.cmake", "the build's configuration"},
          {"*/libgmock.a", "the build's configuration"},
          {"*/cmake/benchmark/benchmarkConfig.cmake", "the build's configuration"},
          {"/usr/bin/sqlite3", "the first run's database"}, {"/usr/bin/openssl", "the first run's demo PKI"},
          {"*/engines-3/gost.so", "the first run's demo PKI"}, {"/usr/bin/python3", "the first run's demo files"},
          {"/usr/sbin/cupsd", "the private print server"}, {"/usr/bin/lpstat", "the private print server"},
          {"*/sqldrivers/libqsqlodbc.so", "the program's database"},
          {"*/odbc/libsqlite3odbc.so", "the program's database"},
          {"*/qt5/plugins/platforms/libqxcb.so", "the program's window"},
          {"*/qt5/translations/qtbase_ru.qm", "the program's texts"},
          {"*/DejaVuSans.ttf", "the program's texts and envelopes"},
          {"/usr/bin/xdg-open", "the program's file manager"}}},
        {{"run", "vnc"},
         {{"/usr/bin/Xtigervnc", "run-vnc.sh"}, {"/usr/bin/xauth", "run-vnc.sh"},
          {"/usr/bin/mcookie", "run-vnc.sh"}}},
    };
    for (const auto &[sets, files] : used) {
        std::set<std::string> packages = printed(sets);
        const std::set<std::string> dependencies = directDependencies(packages);
        // One level of dependencies counts as part of the sets. A file that comes from a package
        // deeper down fails the check unless that package is essential.
        packages.insert(dependencies.begin(), dependencies.end());
        std::vector<std::string> names;
        for (const UsedFile &f : files)
            names.push_back(f.file);
        const std::map<std::string, std::string> owner = owners(names);
        for (const UsedFile &f : files) {
            const std::string package = owner.count(f.file) ? owner.at(f.file) : std::string();
            // A file with no owner ends the test here, as there is no package to look up; a file
            // from a wrong package is recorded below and the loop goes on.
            ASSERT_FALSE(package.empty()) << f.file << " (" << f.usedBy << ") is not installed";
            EXPECT_TRUE(packages.count(package) || essential(package))
                << f.file << " (" << f.usedBy << ") comes from " << package << ", not from the sets "
                << ::testing::PrintToString(sets);
        }
    }
}

}  // namespace
