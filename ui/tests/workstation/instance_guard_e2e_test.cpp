// The single-instance guard against another local user ("nobody", as root):
// nothing they plant where the workstation might keep its lock stops its
// start or takes the lock's place, while a second start of the same user
// still ends at once without a word, whatever its environment. A folder
// that cannot hold the lock makes the start fail aloud, never silently.
#include "testing/other_user.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "ui/single_instance.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using vlprogramtest::RunOptions;
using Result = SingleInstanceGuard::Result;

const std::string kLockName = kSingleInstanceLockName;

std::string dirName(const std::string &path) { return path.substr(0, path.rfind('/')); }

mode_t modeOf(const std::string &path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// A shell command line run as the other user; its exit code.
int asOtherUser(const std::string &script)
{
    return vltest::runProcess(vltest::asOtherUser({"sh", "-c", script})).exitCode;
}

// A test folder laid out as a machine is: "shared" stands for /tmp (anyone
// may add to it, only owners remove), "own" for the user's own folders,
// "open" for one of the user's that anyone may write into (an accident),
// "home" for a home others may pass through.
class Places {
public:
    Places()
    {
        // The other user must reach "shared", as they reach /tmp.
        ::chmod(root_.path().c_str(), 0711);
        ::mkdir(shared().c_str(), 0700);
        ::chmod(shared().c_str(), 01777);
        ::mkdir(own().c_str(), 0700);
        ::mkdir(open().c_str(), 0700);
        ::chmod(open().c_str(), 0777);
        ::mkdir(home().c_str(), 0700);
        ::chmod(home().c_str(), 0755);
    }
    ~Places()
    {
        if (holder_.state() == QProcess::NotRunning)
            return;
        // Its standard input closed, the holder ends.
        holder_.closeWriteChannel();
        if (!holder_.waitForFinished(10000))
            holder_.kill();
        holder_.waitForFinished();
    }
    std::string shared() const { return root_.file("shared"); }
    std::string own() const { return root_.file("own"); }
    std::string open() const { return root_.file("open"); }
    std::string home() const { return root_.file("home"); }

    // The other user makes `file` and holds a lock on it (flock, as the
    // guard takes it) until the test ends.
    void otherUserHolds(const std::string &file)
    {
        QStringList command;
        for (const std::string &part : vltest::asOtherUser({"/usr/bin/python3", "-c", kHoldLock, file}))
            command << QString::fromStdString(part);
        holder_.start(command.takeFirst(), command);
        ASSERT_TRUE(holder_.waitForReadyRead(30000)) << holder_.readAllStandardError().toStdString();
        ASSERT_EQ(holder_.readLine().trimmed().toStdString(), "held");
    }

private:
    static constexpr char kHoldLock[] =
        "import fcntl, sys\n"
        "held = open(sys.argv[1], 'a')\n"
        "fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
        "print('held', flush=True)\n"
        "sys.stdin.read()\n";

    vltest::TempDir root_;
    QProcess holder_;
};

struct FolderCase {
    const char *name;
    bool byOtherUser;  // the set-up acts as the other user: root only
    // Makes what the case is about; returns the first folder the guard is
    // given. The second, "fallback" (made when missing), is in "own".
    std::function<std::string(Places &)> setUp;
    // Where the lock must end: "first", "fallback", or "" for a failure that
    // names the fallback.
    std::string lockIn;
};

void PrintTo(const FolderCase &c, std::ostream *out) { *out << c.name; }

class LockFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LockFolders, ALockGoesOnlyIntoAPrivateFolderOfTheUser)
{
    const FolderCase &c = GetParam();
    if (c.byOtherUser && !vltest::canActAsOtherUser())
        GTEST_SKIP() << vltest::kNeedsRootForOtherUser;
    Places places;
    const std::string first = c.setUp(places);
    const std::string fallback = places.own() + "/cache/telvoinit";
    // Nothing of the guard's own depends on a careful umask.
    const mode_t umaskBefore = ::umask(0);
    SingleInstanceGuard guard({{QString::fromStdString(first), false}, {QString::fromStdString(fallback), true}});
    const Result result = guard.acquire();
    ::umask(umaskBefore);

    if (c.lockIn.empty()) {
        ASSERT_EQ(result, Result::Failed);
        EXPECT_NE(guard.failure().toStdString().find(fallback), std::string::npos) << guard.failure().toStdString();
        return;
    }
    ASSERT_EQ(result, Result::Held) << guard.failure().toStdString();
    const std::string folder = c.lockIn == "first" ? first : fallback;
    EXPECT_EQ(guard.lockFile().toStdString(), folder + "/" + kLockName);
    EXPECT_EQ(modeOf(folder), mode_t(S_IFDIR | 0700));
    EXPECT_EQ(modeOf(folder + "/" + kLockName), mode_t(S_IFREG | 0600));
}

std::string makeFolder(const std::string &path, mode_t mode)
{
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    return path;
}

// The other user's command on the path.
std::string plantedByOtherUser(const std::string &command, const std::string &path)
{
    EXPECT_EQ(asOtherUser(command + " '" + path + "'"), 0) << command << " " << path;
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolders,
    ::testing::Values(
        FolderCase{"Unset", false, [](Places &) { return std::string(); }, "fallback"},
        FolderCase{"Relative", false, [](Places &) { return std::string("run/user"); }, "fallback"},
        FolderCase{"Missing", false, [](Places &p) { return p.shared() + "/absent"; }, "fallback"},
        FolderCase{"OwnAndPrivate", false, [](Places &p) { return makeFolder(p.own() + "/run", 0700); }, "first"},
        FolderCase{"OwnButOpenToOthers", false, [](Places &p) { return makeFolder(p.own() + "/run", 0755); },
                   "fallback"},
        FolderCase{"APlainFile", false,
                   [](Places &p) {
                       vltest::writeFile(p.own() + "/run", "");
                       return p.own() + "/run";
                   },
                   "fallback"},
        // A link on the way to folders of the user's own, followed and checked.
        FolderCase{"ALinkOnTheWayToTheUsersOwnFolders", false,
                   [](Places &p) {
                       makeFolder(makeFolder(p.own() + "/real", 0700) + "/run", 0700);
                       EXPECT_EQ(::symlink((p.own() + "/real").c_str(), (p.own() + "/link").c_str()), 0);
                       return p.own() + "/link/run";
                   },
                   "first"},
        // A link to a folder of the user's own is still not that folder.
        FolderCase{"ALinkTheOtherUserPlanted", true,
                   [](Places &p) {
                       makeFolder(p.own() + "/run", 0700);
                       EXPECT_EQ(asOtherUser("ln -s '" + p.own() + "/run' '" + p.shared() + "/run'"), 0);
                       return p.shared() + "/run";
                   },
                   "fallback"},
        FolderCase{"TheOtherUsersFolder", true,
                   [](Places &p) { return plantedByOtherUser("mkdir -m 700", p.shared() + "/run"); }, "fallback"},
        // As the fixed /tmp key file was taken: a folder open to everyone,
        // the lock file made and held by the other user.
        FolderCase{"TheOtherUsersFolderWithTheirLockHeld", true,
                   [](Places &p) {
                       const std::string run = plantedByOtherUser("mkdir -m 777", p.shared() + "/run");
                       p.otherUserHolds(run + "/" + kLockName);
                       return run;
                   },
                   "fallback"},
        // The last folder taken by the other user: the start fails aloud.
        FolderCase{"TheFallbackTakenByTheOtherUser", true,
                   [](Places &p) {
                       ::chmod(p.own().c_str(), 01777);
                       plantedByOtherUser("mkdir -m 777", p.own() + "/cache");
                       plantedByOtherUser("mkdir -m 777", p.own() + "/cache/telvoinit");
                       return std::string();
                   },
                   ""}),
    [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

// The lock folder in a home (homeLockFolder) where another account may move
// something on the way to it, or make or remove a folder there: they do so
// after the first start has locked, and a second start of the user must
// still find the lock taken.
struct WayCase {
    const char *name;
    // Lays out the home's .cache; returns the other user's command between
    // the two starts.
    std::function<std::string(Places &, const std::string &home)> setUp;
    bool lockInHome;  // else in the fallback
};

// The other user's command that moves `path` aside.
std::string moveAside(const std::string &path) { return "mv '" + path + "' '" + path + ".aside'"; }

void PrintTo(const WayCase &c, std::ostream *out) { *out << c.name; }

class LockFolderWays : public ::testing::TestWithParam<WayCase> {};

TEST_P(LockFolderWays, AnotherAccountMovingTheLockFolderAsideLetsNoSecondStartIn)
{
    const WayCase &c = GetParam();
    if (!vltest::canActAsOtherUser())
        GTEST_SKIP() << vltest::kNeedsRootForOtherUser;
    Places places;
    const std::string home = places.home();
    const std::string otherUsersStep = c.setUp(places, home);
    const LockFolder inHome = homeLockFolder(QString::fromStdString(home));
    const std::string fallback = places.own() + "/run";
    const QList<LockFolder> folders{inHome, {QString::fromStdString(fallback), true}};

    SingleInstanceGuard first(folders);
    ASSERT_EQ(first.acquire(), Result::Held) << first.failure().toStdString();
    EXPECT_EQ(first.lockFile().toStdString(), (c.lockInHome ? inHome.path.toStdString() : fallback) + "/" + kLockName);
    // Where the folder is out of their reach, the step fails.
    asOtherUser(otherUsersStep);
    SingleInstanceGuard second(folders);
    EXPECT_EQ(second.acquire(), Result::HeldByAnother) << second.lockFile().toStdString();
}

std::string linkTo(const std::string &target, const std::string &link)
{
    EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    return link;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolderWays,
    ::testing::Values(
        WayCase{"CacheLinkedIntoAFolderOthersCanWrite",
                [](Places &p, const std::string &home) {
                    linkTo(p.open(), home + "/.cache");
                    return moveAside(p.open() + "/telvoinit");
                },
                false},
        // As on a home whose cache lies on another disk.
        WayCase{"CacheLinkedToAPrivateFolderOfTheUsers",
                [](Places &p, const std::string &home) {
                    linkTo(makeFolder(p.own() + "/cache", 0700), home + "/.cache");
                    return moveAside(home + "/.cache");
                },
                true},
        WayCase{"CacheOthersCanWrite",
                [](Places &, const std::string &home) {
                    return moveAside(makeFolder(home + "/.cache", 0777) + "/telvoinit");
                },
                false},
        WayCase{"HomeOthersCanWrite",
                [](Places &, const std::string &home) {
                    makeFolder(home, 0777);
                    return moveAside(makeFolder(home + "/.cache", 0755));
                },
                false},
        WayCase{"CacheOfTheOtherUser",
                [](Places &, const std::string &home) {
                    const std::string cache = makeFolder(home + "/.cache", 0755);
                    EXPECT_EQ(::chown(cache.c_str(), vltest::otherUserId(), vltest::otherGroupId()), 0);
                    return moveAside(cache + "/telvoinit");
                },
                false},
        // Others may add to it, so the lock folder is not made there: had
        // another account made its name first, the next start would find it
        // gone.
        WayCase{"CacheOthersCanWriteWithTheStickyBit",
                [](Places &, const std::string &home) {
                    return moveAside(makeFolder(home + "/.cache", 01777) + "/telvoinit");
                },
                false},
        WayCase{"CacheOthersCanWriteWithTheStickyBitWhereTheOtherUsersFolderGoesBetweenStarts",
                [](Places &, const std::string &home) {
                    const std::string folder = makeFolder(home + "/.cache", 01777) + "/telvoinit";
                    plantedByOtherUser("mkdir -m 700", folder);
                    return "rmdir '" + folder + "'";
                },
                false},
        // Made before by the user: others may move only what is theirs.
        WayCase{"TheUsersOwnFolderInACacheOthersCanWriteWithTheStickyBit",
                [](Places &, const std::string &home) {
                    return moveAside(makeFolder(makeFolder(home + "/.cache", 01777) + "/telvoinit", 0700));
                },
                true}),
    [](const ::testing::TestParamInfo<WayCase> &info) { return std::string(info.param.name); });

// What the start's failure says of a folder it could not use.
struct ProblemCase {
    const char *name;
    // Makes the folder's surroundings in "own"; returns the folder.
    std::function<std::string(const std::string &own)> setUp;
    // The problem, "{folder}" and "{own}" in place of the paths.
    std::string problem;
};

void PrintTo(const ProblemCase &c, std::ostream *out) { *out << c.name; }

class LockFolderProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(LockFolderProblems, TheFailureNamesWhatIsWrongWithTheFolder)
{
    const ProblemCase &c = GetParam();
    Places places;
    const std::string folder = c.setUp(places.own());
    SingleInstanceGuard guard({{QString::fromStdString(folder), false}});
    ASSERT_EQ(guard.acquire(), Result::Failed);
    std::string problem = c.problem;
    for (const auto &[mark, path] : {std::pair<std::string, std::string>{"{folder}", folder}, {"{own}", places.own()}})
        for (std::size_t at; (at = problem.find(mark)) != std::string::npos;)
            problem.replace(at, mark.size(), path);
    EXPECT_EQ(guard.failure().toStdString(),
              "нет папки, доступной только этому пользователю, для защиты от второго запуска: " + problem);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolderProblems,
    ::testing::Values(
        ProblemCase{"ALink",
                    [](const std::string &own) { return linkTo(makeFolder(own + "/real", 0700), own + "/run"); },
                    "{folder} — символическая ссылка"},
        // The folder the link leads to is named.
        ProblemCase{"ALinkOnTheWayToAFolderOthersCanWrite",
                    [](const std::string &own) {
                        makeFolder(own + "/open", 0777);
                        makeFolder(own + "/open/run", 0700);
                        return linkTo(own + "/open", own + "/link") + "/run";
                    },
                    "путь к папке {folder}: в папку {own}/open могут писать другие пользователи"},
        ProblemCase{"APlainFile",
                    [](const std::string &own) {
                        vltest::writeFile(own + "/run", "");
                        return own + "/run";
                    },
                    "{folder} — не папка"},
        ProblemCase{"AFolderOthersCanWriteOnTheWay",
                    [](const std::string &own) {
                        makeFolder(own + "/open", 0777);
                        return makeFolder(own + "/open/run", 0700);
                    },
                    "путь к папке {folder}: в папку {own}/open могут писать другие пользователи"},
        ProblemCase{"AFolderMissingOnTheWay", [](const std::string &own) { return own + "/absent/run"; },
                    "путь к папке {folder}: папки {own}/absent нет"}),
    [](const ::testing::TestParamInfo<ProblemCase> &info) { return std::string(info.param.name); });

TEST(InstanceGuard, ASecondGuardOfTheUserFindsTheLockTakenUntilTheFirstLetsGo)
{
    vltest::TempDir dir;
    const QList<LockFolder> folders{{QString::fromStdString(dir.path()), false}};
    std::optional<SingleInstanceGuard> first(std::in_place, folders);
    ASSERT_EQ(first->acquire(), Result::Held) << first->failure().toStdString();
    SingleInstanceGuard second(folders);
    EXPECT_EQ(second.acquire(), Result::HeldByAnother);
    first.reset();
    SingleInstanceGuard third(folders);
    EXPECT_EQ(third.acquire(), Result::Held) << third.failure().toStdString();
}

// A System V segment made by the other user under a key. A segment that
// is there already (the key is machine-wide) stands in the way as well; it
// is not the test's, so it stays.
class PlantedSegment {
public:
    explicit PlantedSegment(key_t key)
    {
        const vltest::ProcessResult made = vltest::runProcess(vltest::asOtherUser(
            {"/usr/bin/python3", "-c",
             "import ctypes, errno, sys\n"
             "libc = ctypes.CDLL(None, use_errno=True)\n"
             "id = libc.shmget(ctypes.c_int(int(sys.argv[1])), ctypes.c_size_t(1), 0o1000 | 0o2000 | 0o666)\n"
             "if id < 0 and ctypes.get_errno() == errno.EEXIST: sys.exit(3)\n"
             "sys.exit('shmget: errno %d' % ctypes.get_errno()) if id < 0 else print(id)\n",
             std::to_string(key)}));
        EXPECT_TRUE(made.exitCode == 0 || made.exitCode == 3) << made.err;
        id_ = made.exitCode == 0 ? std::stoi(made.out) : -1;
    }
    ~PlantedSegment()
    {
        if (id_ >= 0)
            vltest::runProcess(vltest::asOtherUser(
                {"/usr/bin/python3", "-c", "import ctypes, sys; ctypes.CDLL(None).shmctl(int(sys.argv[1]), 0, None)",
                 std::to_string(id_)}));
    }

private:
    int id_ = -1;
};

// The program's own lock folders, the first being the one in the home,
// which the runs from the folder see as its instanceFolder().
TEST(InstanceGuardProcess, WhatTheOtherUserPlantsDoesNotStopTheStartNorLetASecondOneIn)
{
    if (!vltest::canActAsOtherUser())
        GTEST_SKIP() << vltest::kNeedsRootForOtherUser;
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder;
    folder.writeStandardSettings();
    const std::string instance = folder.instanceFolder();
    const std::string lock = instance + "/" + kLockName;
    RunOptions options;
    options.ownInstanceLock = false;

    // The file an earlier run left; the other user can neither make nor
    // replace one there.
    {
        SingleInstanceGuard earlier({{QString::fromStdString(instance), false}});
        ASSERT_EQ(earlier.acquire(), Result::Held) << earlier.failure().toStdString();
    }
    // Only the folder's own mode keeps the other user out, as that of the
    // home's .cache/telvoinit does.
    ::chmod(dirName(instance).c_str(), 0711);
    EXPECT_NE(asOtherUser("touch '" + instance + "/planted'"), 0);
    EXPECT_NE(asOtherUser("ln -sf /dev/null '" + lock + "'"), 0);
    // The segment a shared-memory guard on this file would look for.
    PlantedSegment segment(::ftok(lock.c_str(), 'Q'));

    ProgramRun first(folder, options);
    ASSERT_FALSE(first.waitForStep("event-loop-started").empty()) << first.errorOutput();
    ProgramRun second(folder, options);
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.stepLine("instance-held").empty());
    EXPECT_TRUE(second.boxes().empty());
    first.send("close");
    EXPECT_EQ(first.waitForExit(), 0) << first.errorOutput();
    EXPECT_TRUE(folder.logFiles().empty());
}

// A start with XDG_RUNTIME_DIR naming a private folder of the user's and
// one without it (as from su or a service), in either order: the second
// finds the first one's lock, since neither looks anywhere else first.
class StartEnvironments : public ::testing::TestWithParam<bool> {};

TEST_P(StartEnvironments, ASecondStartInAnotherEnvironmentEndsAtOnce)
{
    const bool runtimeFolderFirst = GetParam();
    vltokentest::PrivateTokenBus bus;  // XDG_RUNTIME_DIR, private to the test
    ProgramFolder folder;
    folder.writeStandardSettings();
    RunOptions withRuntimeFolder;
    withRuntimeFolder.ownInstanceLock = false;
    RunOptions withoutRuntimeFolder = withRuntimeFolder;
    withoutRuntimeFolder.unsetEnv = {"XDG_RUNTIME_DIR"};

    ProgramRun first(folder, runtimeFolderFirst ? withRuntimeFolder : withoutRuntimeFolder);
    ASSERT_FALSE(first.waitForStep("event-loop-started").empty()) << first.errorOutput();
    ProgramRun second(folder, runtimeFolderFirst ? withoutRuntimeFolder : withRuntimeFolder);
    EXPECT_EQ(second.waitForExit(), 0) << second.errorOutput();
    EXPECT_TRUE(second.stepLine("instance-held").empty());
    EXPECT_TRUE(second.boxes().empty());
    first.send("close");
    EXPECT_EQ(first.waitForExit(), 0) << first.errorOutput();
}

INSTANTIATE_TEST_SUITE_P(Order, StartEnvironments, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "RuntimeFolderFirst" : "NoRuntimeFolderFirst");
                         });

TEST(InstanceGuardProcess, AFolderThatIsNotPrivateFailsTheStartAloud)
{
    vltokentest::PrivateTokenBus bus;
    ProgramFolder folder;
    folder.writeStandardSettings();
    const std::string open = makeFolder(folder.file("open"), 0755);
    RunOptions options;
    options.ownInstanceLock = false;
    options.env["VL_HOST_INSTANCE_FOLDER"] = open;
    ProgramRun run(folder, options);
    EXPECT_EQ(run.waitForExit(), 255);
    EXPECT_TRUE(run.stepLine("instance-held").empty());
    EXPECT_EQ(run.boxes(), std::vector<std::string>{"Произошла фатальная ошибка. Приложение будет закрыто"});
    EXPECT_EQ(folder.lastLogEntry(), "Произошла фатальная ошибка: нет папки, доступной только этому пользователю, для "
                                     "защиты от второго запуска: папка " + open + " доступна другим пользователям");
}

}  // namespace
