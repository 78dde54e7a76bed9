// The folders private-cupsd.sh is given: used as they are, never removed
// and made again (another user could take the name in between), closed to
// everyone but the caller, and refused when they could be another user's.
#include "testing/other_user.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vltest;

namespace {

ProcessResult runScript(const std::vector<std::string> &args) {
    std::vector<std::string> argv{std::getenv("VL_CUPSD_SCRIPT")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

// A folder of the test's own with a short path: the socket's is limited.
class ShortTempDir {
public:
    ShortTempDir() {
        char name[] = "/tmp/vl-cupsd-folders.XXXXXX";
        if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~ShortTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ShortTempDir(const ShortTempDir &) = delete;
    ShortTempDir &operator=(const ShortTempDir &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct stat lstatOf(const std::string &path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// What a planted thing is: its type, owner and mode, and the names in the
// folder it is or links to.
std::string snapshot(const std::string &path) {
    const struct stat st = lstatOf(path);
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":";
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(path, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) text += " " + name;
    return text;
}

void makeFolder(const std::string &path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;  // whatever the umask
}

void giveToNobody(const std::string &path) {
    ASSERT_EQ(::chown(path.c_str(), otherUserId(), otherGroupId()), 0) << path;
}

}  // namespace

TEST(PrivateCupsdFolders, UsesTheFoldersItIsGivenAsTheyAreAndClosesThem) {
    ShortTempDir base;
    // As print-server.sh gives it: a fresh folder of the caller's (mktemp -d).
    const std::string state = base.file("s"), jobs = base.file("jobs");
    makeFolder(state, 0700);
    // An envelope folder of an earlier run, still open to others.
    makeFolder(jobs, 0755);
    writeFile(jobs + "/20260101-000000-job-1.data", "earlier envelope");
    const ino_t stateInode = lstatOf(state).st_ino;

    const ProcessResult started = runScript({"start", state, jobs});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_EQ(started.out, "CUPS_SERVER=" + state + "/socket\n");
    EXPECT_EQ(lstatOf(state).st_ino, stateInode) << "the state folder was made again";
    EXPECT_EQ(lstatOf(state).st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(lstatOf(state + "/socket").st_mode));
    EXPECT_EQ(lstatOf(jobs).st_mode & 07777, 0700u);
    EXPECT_EQ(readFile(jobs + "/20260101-000000-job-1.data"), "earlier envelope");
    EXPECT_EQ(runScript({"stop", state}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(state));

    // Names not taken yet are made, closed to everyone else.
    const std::string newState = base.file("t"), newJobs = base.file("new-jobs");
    const ProcessResult made = runScript({"start", newState, newJobs});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(lstatOf(newState).st_mode & 07777, 0700u);
    EXPECT_EQ(lstatOf(newJobs).st_mode & 07777, 0700u);
    EXPECT_EQ(runScript({"stop", newState}).exitCode, 0);
}

// What another user might have put under a name the caller is about to use
// (which shows in ps, or is fixed, as the tests' are) is neither used nor
// changed, and no server starts.
TEST(PrivateCupsdFolders, RefusesAFolderThatCouldBeAnotherUsers) {
    using Plant = std::function<void(const std::string &path, const std::string &elsewhere)>;
    const Plant ofAnotherUser = [](const std::string &path, const std::string &) {
        makeFolder(path, 0700);
        giveToNobody(path);
    };
    const Plant linkElsewhere = [](const std::string &path, const std::string &elsewhere) {
        std::filesystem::create_symlink(elsewhere, path);
    };
    const Plant writableByOthers = [](const std::string &path, const std::string &) { makeFolder(path, 01777); };
    struct Planted {
        const char *what;
        const char *name;  // "s", the state folder, or "jobs"
        bool needsRoot;
        Plant plant;
    };
    const std::vector<Planted> cases{
        {"a state folder of another user", "s", true, ofAnotherUser},
        {"a link at the state folder's name", "s", false, linkElsewhere},
        {"a state folder others can write into", "s", false, writableByOthers},
        {"a state folder holding something else", "s", false,
         [](const std::string &path, const std::string &) {
             makeFolder(path, 0755);  // its mode is left as it is too
             writeFile(path + "/keep", "kept");
         }},
        {"a jobs folder of another user", "jobs", true, ofAnotherUser},
        {"a link at the jobs folder's name", "jobs", false, linkElsewhere},
        {"a jobs folder others can write into", "jobs", false, writableByOthers},
    };
    int skipped = 0;
    for (const Planted &planted : cases) {
        SCOPED_TRACE(planted.what);
        if (planted.needsRoot && !canActAsOtherUser()) {
            ++skipped;
            continue;
        }
        ShortTempDir base;
        const std::string state = base.file("s"), jobs = base.file("jobs"), path = base.file(planted.name);
        makeFolder(base.file("elsewhere"), 0700);
        planted.plant(path, base.file("elsewhere"));
        const std::string before = snapshot(path);

        const ProcessResult started = runScript({"start", state, jobs});
        EXPECT_NE(started.exitCode, 0) << started.out;
        EXPECT_NE(started.err.find("left alone"), std::string::npos) << started.err;
        EXPECT_EQ(snapshot(path), before);
        EXPECT_FALSE(std::filesystem::exists(state + "/socket"));
        if (std::string(planted.name) == "s") {
            EXPECT_NE(runScript({"stop", state}).exitCode, 0) << "stop removed a folder not its own";
            EXPECT_EQ(snapshot(path), before);
        } else {
            EXPECT_EQ(runScript({"stop", state}).exitCode, 0);
        }
    }
    if (skipped > 0)
        GTEST_SKIP() << "all but the " << skipped << " cases of another user's folders checked; "
                     << kNeedsRootForOtherUser;
}
