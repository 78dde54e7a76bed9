// scripts/install-deps.sh as a user who is not root and has no sudo (the
// first step of scripts/run.sh): nothing is asked of a machine where every
// package is installed; a missing package is named, with no root needed to
// find that out. The package database is a stand-in dpkg-query in a PATH of
// the test's own, which also holds a non-root `id` and no sudo.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Outcome {
    int exitCode;
    std::string err;
    bool aptRan;
};

// Runs install-deps.sh with `missing` (a package name, or empty) reported
// as not installed.
Outcome installDeps(const std::string &missing)
{
    vltest::TempDir bin;
    const auto tool = [&bin](const std::string &name, const std::string &body) {
        vltest::writeFile(bin.file(name), "#!/bin/bash\n" + body + "\n");
        ::chmod(bin.file(name).c_str(), 0755);
    };
    tool("id", "echo 1000");
    // dpkg-query -W -f='${Status}' PACKAGE
    tool("dpkg-query", "[ \"${@: -1}\" = '" + missing + "' ] && exit 1; printf 'install ok installed'");
    tool("grep", "exec /bin/grep \"$@\"");
    tool("apt-get", "touch " + bin.file("apt-ran"));
    vltest::ProcessOptions options;
    options.env["PATH"] = bin.path();
    const vltest::ProcessResult result =
        vltest::runProcess({"/bin/bash", vltest::sourceDir() + "/scripts/install-deps.sh"}, options);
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

}  // namespace
