// An application that forks after C_Initialize, as a server does that loads
// the engine and then starts its workers: the child starts a module of its
// own, whatever the parent's threads were doing in the module at the fork,
// and the parent's module goes on as before.
#include "module_fixture.h"
#include "stopping_sqlite_mutexes.h"

#include "platform/tokenbus/bus_database.h"
#include "testing/paths.h"
#include "testing/process.h"

#include <dirent.h>
#include <linux/futex.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

extern char **environ;

namespace vlp11test {
namespace {

// Before anything in the program uses SQLite.
const bool kStoppingSqliteMutexes = useStoppingSqliteMutexes();

const std::string kChildsPin = "24682468";

CK_UTF8CHAR_PTR utf8(const std::string &text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(text.data()));
}

CK_C_INITIALIZE_ARGS osLocking() {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    return args;
}

// How a child starts its module. ThreadSanitizer cannot follow a thread
// started in the child of a process with threads (glibc gives it the stack
// of one of the parent's, which ThreadSanitizer still counts): there the
// child lets the module start none, and its waiters watch the bus themselves.
CK_C_INITIALIZE_ARGS childsInitArgs() {
    CK_C_INITIALIZE_ARGS args = osLocking();
#ifdef __SANITIZE_THREAD__
    args.flags |= CKF_LIBRARY_CANT_CREATE_OS_THREADS;
#endif
    return args;
}

// One process tells another that it got somewhere; a waiter learns of the
// other's end too (each side closes the end it does not use).
class Signal {
public:
    Signal() {
        if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    }
    ~Signal() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    void tell() {
        closeEnd(0);
        const char byte = 1;
        while (write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // False when the other side ended without telling.
    bool wait() {
        closeEnd(1);
        char byte;
        ssize_t n;
        while ((n = read(fds_[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }

private:
    void closeEnd(int end) {
        if (fds_[end] >= 0) close(fds_[end]);
        fds_[end] = -1;
    }
    int fds_[2] = {-1, -1};
};

// Runs `body` in a child forked from the calling thread. The child ends with
// _exit: nothing of the parent's (its threads' objects, the fixture's bus) is
// torn down there.
pid_t forkChild(const std::function<void()> &body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
}

// Fails unless the child ends with status 0. A child still running after two
// minutes is hung, not slow: it is killed and reported.
void expectChildSucceeds(pid_t pid) {
    ASSERT_GT(pid, 0) << "fork failed";
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(handle, 0);
    pollfd ended{handle, POLLIN, 0};
    int rc;
    while ((rc = poll(&ended, 1, 120000)) < 0 && errno == EINTR) {
    }
    close(handle);
    if (rc == 0) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_NE(0, rc) << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child failed (" << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                       : "signal " + std::to_string(WTERMSIG(status)))
        << ")";
}

// In a child: the parent's module answers nothing, not even C_Finalize,
// until the child starts one of its own.
void startAModuleOfItsOwn(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE parentsSession) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetSessionInfo(parentsSession, &info));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));
    CK_C_INITIALIZE_ARGS args = childsInitArgs();
    EXPECT_EQ(CKR_OK, p11->C_Initialize(&args));
}

// In a child with a module of its own: the parent's session and its user
// login on `slot` are none of the child's; the child changes the user PIN
// and lets its module go.
void changeThePinWithoutTheParentsLogin(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, CK_SESSION_HANDLE parentsSession) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->C_GetSessionInfo(parentsSession, &info));
    CK_TOKEN_INFO token{};
    EXPECT_EQ(CKR_OK, p11->C_GetTokenInfo(slot, &token));
    EXPECT_EQ(0u, token.ulSessionCount);
    CK_SESSION_HANDLE s = 0;
    ASSERT_EQ(CKR_OK, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s));
    ASSERT_EQ(CKR_OK, p11->C_GetSessionInfo(s, &info));
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
    EXPECT_EQ(CKR_OK, p11->C_Login(s, CKU_USER, utf8(kUserPin), kUserPin.size()));
    EXPECT_EQ(CKR_OK, p11->C_SetPIN(s, utf8(kUserPin), kUserPin.size(), utf8(kChildsPin), kChildsPin.size()));
    EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
}

// What the child does in most cases here.
void changeThePinInAModuleOfItsOwn(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, CK_SESSION_HANDLE parentsSession) {
    startAModuleOfItsOwn(p11, parentsSession);
    changeThePinWithoutTheParentsLogin(p11, slot, parentsSession);
}

// A write to the file that announces the bus's commits: the module's
// slot-event thread wakes and reads the bus.
void announceBusChange(const std::string &busDir) {
    const int fd = open(tokenbus::changeSignalPath(tokenbus::busDatabasePath(busDir)).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char byte = 0;
    EXPECT_EQ(1, pwrite(fd, &byte, 1, 0));
    close(fd);
}

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The system call that thread `tid` of this process is in, or -1 when that
// cannot be learnt. Allocates nothing, so that it can run while another
// thread forks.
long systemCallOf(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n <= 0 ? -1 : std::strtol(text, nullptr, 10);
}

// Whether thread `tid` is waiting in a futex (a lock or a condition); true
// when that cannot be learnt.
bool waitsInFutex(pid_t tid) {
    const long call = systemCallOf(tid);
    return call == -1 || call == SYS_futex;
}

// Whether thread `tid` waits on a condition variable: glibc waits on one
// with FUTEX_WAIT_BITSET, and for a mutex (SQLite's, the module's, a
// sanitizer's allocator's) with FUTEX_WAIT; so a waiter of slot events that
// waits so is not inside the module, where it only takes mutexes.
bool waitsOnACondition(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    char *end = nullptr;
    if (std::strtol(text, &end, 10) != SYS_futex) return false;
    std::strtoul(end, &end, 16);  // the futex's address
    return (std::strtoul(end, nullptr, 16) & FUTEX_CMD_MASK) == FUTEX_WAIT_BITSET;
}

// Whether thread `tid` is asleep: in the module, only a bus write waiting for
// another process's lock sleeps.
bool sleeps(pid_t tid) {
    const long call = systemCallOf(tid);
    return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

// How many descriptors of this process are open on the file at `path`.
int descriptorsOn(const std::string &path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return -1;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int n = 0;
    while (const dirent *entry = readdir(fds)) {
        struct stat open {};
        if (entry->d_name[0] != '.' && fstatat(dirfd(fds), entry->d_name, &open, 0) == 0 &&
            open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            ++n;
    }
    closedir(fds);
    return n;
}

// Another process that holds the bus's write lock (a probe beside the
// module) until the test lets it go, for eight seconds at most.
class WriteLockHolder {
public:
    WriteLockHolder() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string path = vltest::buildDir() + "/platform/vlpkcs11ext/vlpkcs11ext_bus_write_holder";
        std::string seconds = "8";
        char *argv[] = {path.data(), seconds.data(), nullptr};
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        tell_ = in[1];
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start " + path);
        }
        char line[8];
        ssize_t n;
        while ((n = read(out[0], line, sizeof line)) < 0 && errno == EINTR) {
        }
        close(out[0]);
        if (n <= 0) {
            letGo();
            close(tell_);
            throw std::runtime_error("the lock holder ended without holding the lock");
        }
    }
    ~WriteLockHolder() {
        if (pid_ > 0) letGo();
        close(tell_);
    }

    // True when it still held the lock when let go: its time had not run out.
    bool letGo() {
        const char byte = 1;
        while (write(tell_, &byte, 1) < 0 && errno == EINTR) {
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int tell_ = -1;
};

// Stops one thread of this process wherever it is, in a signal handler,
// until the test lets it go: nothing it would do next happens meanwhile.
class ThreadStop {
public:
    explicit ThreadStop(pthread_t thread) {
        if (pipe2(gStopped, O_CLOEXEC) != 0 || pipe2(gGo, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes");
        struct sigaction action {};
        action.sa_handler = [](int) {
            const int saved = errno;
            char byte = 1;
            while (write(gStopped[1], &byte, 1) < 0 && errno == EINTR) {
            }
            while (read(gGo[0], &byte, 1) < 0 && errno == EINTR) {
            }
            errno = saved;
        };
        sigaction(SIGUSR1, &action, &previous_);
        if (pthread_kill(thread, SIGUSR1) != 0) throw std::runtime_error("no such thread");
        char byte;
        while (read(gStopped[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    ~ThreadStop() {
        letGo();
        sigaction(SIGUSR1, &previous_, nullptr);
        for (int fd : {gStopped[0], gStopped[1], gGo[0], gGo[1]}) close(fd);
    }
    void letGo() {
        if (letGo_) return;
        letGo_ = true;
        const char byte = 1;
        while (write(gGo[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }

private:
    static inline int gStopped[2] = {-1, -1};
    static inline int gGo[2] = {-1, -1};
    struct sigaction previous_ {};
    bool letGo_ = false;
};

// Follows a fork made by another thread of this process. The preparation
// registered here runs before the module's, which waits for the module's
// threads to leave.
class ForkWatch {
public:
    ForkWatch() {
        static const bool registered = pthread_atfork([] {
            const int fd = gTell.exchange(-1);
            if (fd < 0) return;
            gForker.store(threadId());
            const char byte = 1;
            while (write(fd, &byte, 1) < 0 && errno == EINTR) {
            }
        }, nullptr, nullptr) == 0;
        if (!registered || pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("cannot watch forks");
        gTell.store(fds_[1]);
    }
    ~ForkWatch() {
        gTell.store(-1);
        close(fds_[0]);
        close(fds_[1]);
    }

    // Blocks until a fork has begun, and then until it is `done` or the
    // forking thread waits on a lock or condition, at the module's gate.
    void waitUntilDoneOrHeld(const std::atomic<bool> &done) {
        char byte;
        while (read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
        }
        while (!done.load() && !waitsInFutex(gForker.load())) sched_yield();
    }

private:
    static inline std::atomic<int> gTell{-1};
    static inline std::atomic<pid_t> gForker{0};
    int fds_[2] = {-1, -1};
};

class ForkTest : public ModuleTest {
protected:
    // The parent's module sees the child's PIN: its login stays, and the next takes the child's PIN.
    void expectTheChildsPin(CK_SESSION_HANDLE s) {
        ASSERT_EQ(CKR_OK, p11->C_Logout(s));
        EXPECT_EQ(CKR_PIN_INCORRECT, login(s, CKU_USER, kUserPin));
        EXPECT_EQ(CKR_OK, login(s, CKU_USER, kChildsPin));
    }
};

TEST_F(ForkTest, AChildStartsAModuleOfItsOwnWhileTheParentsWaiterAndLoginGoOn) {
    const auto token = makeToken("F1");
    const auto other = makeToken("F2");
    // Started again, the module takes both tokens as they are now: no event for them.
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    CK_C_INITIALIZE_ARGS args = osLocking();
    ASSERT_EQ(CKR_OK, p11->C_Initialize(&args));
    const CK_SESSION_HANDLE s = open(token.slot);
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    std::atomic<pid_t> waiterId{0};
    auto waiter = std::async(std::launch::async, [&] {
        waiterId.store(threadId());
        CK_SLOT_ID slot = 0;
        const CK_RV rv = p11->C_WaitForSlotEvent(0, &slot, nullptr);
        return std::make_pair(rv, slot);
    });
    // Forked once the waiter blocks. A thread starting, or allocating, at the
    // fork would leave the child AddressSanitizer's allocator locked (unlike
    // glibc's, it does not prepare for a fork).
    while (waiterId.load() == 0 || !waitsOnACondition(waiterId.load())) sched_yield();

    expectChildSucceeds(forkChild([&] { changeThePinInAModuleOfItsOwn(p11, token.slot, s); }));

    bus->unplug(other.serial);
    const auto [rv, slot] = waiter.get();
    EXPECT_EQ(CKR_OK, rv);
    EXPECT_EQ(other.slot, slot);
    expectTheChildsPin(s);
}

// The slot-event thread is stopped inside SQLite, holding a lock of the bus
// file's, when another thread forks. The fork waits until it has left: the
// thread is let go only once the fork is done or held, so a fork that did not
// wait would give the child that lock held for ever.
TEST_F(ForkTest, AForkWaitsUntilTheSlotEventThreadHasLeftSqlite) {
    ASSERT_TRUE(kStoppingSqliteMutexes);
    const auto token = makeToken("F3");
    const CK_SESSION_HANDLE s = open(token.slot);
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));

    pid_t child = -1;
    {
        SqliteMutexStop stop;
        announceBusChange(busDir);
        stop.waitUntilStopped();
        ForkWatch watch;
        std::atomic<bool> forked{false};
        std::thread forker([&] {
            child = forkChild([&] { changeThePinInAModuleOfItsOwn(p11, token.slot, s); });
            forked.store(true);
        });
        watch.waitUntilDoneOrHeld(forked);
        stop.letGo();
        forker.join();
    }
    expectChildSucceeds(child);
    expectTheChildsPin(s);
}

// The parent lets its module go and starts it again while the child works
// with a module of its own: the child's change is kept all the same.
TEST_F(ForkTest, AChildsChangeOutlivesTheParentRestartingItsModule) {
    const auto token = makeToken("F4");
    const CK_SESSION_HANDLE s = open(token.slot);
    ASSERT_EQ(CKR_OK, login(s, CKU_USER, kUserPin));
    bus.reset();  // the module's are the parent's only connections to the bus
    Signal started, goOn;
    const pid_t child = forkChild([&] {
        startAModuleOfItsOwn(p11, s);
        started.tell();
        ASSERT_TRUE(goOn.wait());
        changeThePinWithoutTheParentsLogin(p11, token.slot, s);
    });
    if (started.wait()) {
        EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
        CK_C_INITIALIZE_ARGS args = osLocking();
        EXPECT_EQ(CKR_OK, p11->C_Initialize(&args));
    }
    goOn.tell();
    expectChildSucceeds(child);

    bus = tokenbus::Bus::open(busDir);
    EXPECT_EQ(CKR_OK, login(open(token.slot), CKU_USER, kChildsPin));
}

// A write of the module's waits for another process's write lock on the bus
// when another thread forks: the write steps aside, so the fork goes ahead
// while the other process still holds the lock, and the write is done once
// the lock is let go. The child closes the connection the write had borrowed
// with the others of its parent's.
TEST_F(ForkTest, AForkGoesAheadOfAWriteWaitingForAnotherProcess) {
    const auto token = makeToken("F5");
    const CK_SESSION_HANDLE s = open(token.slot);
    bus.reset();  // the module's are the parent's only connections to the bus
    const std::string busFile = tokenbus::busDatabasePath(busDir);
    WriteLockHolder holder;
    std::atomic<pid_t> writerId{0};
    auto writer = std::async(std::launch::async, [&] {
        writerId.store(threadId());
        const CK_ULONG cls = CKO_DATA;
        CK_ATTRIBUTE data[] = {attr(CKA_CLASS, cls), attr(CKA_TOKEN, kTrue)};
        CK_OBJECT_HANDLE h = 0;
        return p11->C_CreateObject(s, data, 2, &h);
    });
    while (writerId.load() == 0 || !sleeps(writerId.load())) sched_yield();

    const pid_t child = forkChild([&] {
        EXPECT_LT(0, descriptorsOn(busFile));  // the parent's connections, the write's among them
        CK_C_INITIALIZE_ARGS args = childsInitArgs();
        EXPECT_EQ(CKR_OK, p11->C_Initialize(&args));
        EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
        EXPECT_EQ(0, descriptorsOn(busFile));
    });
    EXPECT_TRUE(holder.letGo()) << "the fork waited for the other process's lock";
    EXPECT_EQ(CKR_OK, writer.get());
    expectChildSucceeds(child);
}

// A thread that stays inside the module through a fork (stopped inside
// SQLite, holding one of its locks) keeps the fork waiting for a bounded
// time only. The child's module knows it was forked busy: C_Initialize says
// so and touches nothing of SQLite's, whose lock stays held there for ever.
TEST_F(ForkTest, AForkGoesAheadOfAThreadStuckInsideAndTheChildsModuleRefusesToStart) {
    ASSERT_TRUE(kStoppingSqliteMutexes);
    makeToken("F6");
    pid_t child = -1;
    {
        SqliteMutexStop stop;
        announceBusChange(busDir);
        stop.waitUntilStopped();
        auto forked = std::async(std::launch::async, [&] {
            return forkChild([&] {
                CK_C_INITIALIZE_ARGS args = childsInitArgs();
                EXPECT_EQ(CKR_GENERAL_ERROR, p11->C_Initialize(&args));
                CK_ULONG n = 0;
                EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetSlotList(CK_FALSE, nullptr, &n));
                EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));
            });
        });
        // A fork that waited for the stopped thread would wait for ever: it is let go after a while.
        const bool forkedFirst = forked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        stop.letGo();
        child = forked.get();
        EXPECT_TRUE(forkedFirst) << "the fork waited for the thread inside";
        // Joins the thread that was stopped before its stop goes.
        EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
        initialised = false;
    }
    expectChildSucceeds(child);
}

// A parent lets its module go while a thread still holds on to it (a slot
// waiter, woken, stopped before it returns): the runtime is out of reach of
// the parent's calls, not yet closed. A child forked then closes its
// connections all the same when it starts a module of its own.
TEST_F(ForkTest, AChildForkedWhileTheModuleIsLetGoKeepsNoneOfItsConnections) {
    makeToken("F7");
    bus.reset();  // the module's are the parent's only connections to the bus
    // Started again, the module takes the token as it is now: no event for it.
    ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
    CK_C_INITIALIZE_ARGS args = osLocking();
    ASSERT_EQ(CKR_OK, p11->C_Initialize(&args));
    const std::string busFile = tokenbus::busDatabasePath(busDir);
    std::atomic<pid_t> waiterId{0};
    std::promise<pthread_t> waiterThread;
    auto waiter = std::async(std::launch::async, [&] {
        waiterThread.set_value(pthread_self());
        waiterId.store(threadId());
        CK_SLOT_ID slot = 0;
        return p11->C_WaitForSlotEvent(0, &slot, nullptr);
    });
    const pthread_t waiting = waiterThread.get_future().get();
    // Waiting for an event, outside the module: not on a mutex inside it
    // (the reading of an injected failure), where a stop would keep the fork
    // waiting and make the child's module refuse to start.
    while (waiterId.load() == 0 || !waitsOnACondition(waiterId.load())) sched_yield();
    {
        ThreadStop stop(waiting);
        ASSERT_EQ(CKR_OK, p11->C_Finalize(nullptr));
        initialised = false;
        expectChildSucceeds(forkChild([&] {
            EXPECT_LT(0, descriptorsOn(busFile));  // the parent's runtime, not yet closed
            CK_C_INITIALIZE_ARGS childs = childsInitArgs();
            EXPECT_EQ(CKR_OK, p11->C_Initialize(&childs));
            EXPECT_EQ(CKR_OK, p11->C_Finalize(nullptr));
            EXPECT_EQ(0, descriptorsOn(busFile));
        }));
        stop.letGo();
        EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, waiter.get());
    }
}

// An application that takes a lock of its own around its calls and in its
// fork preparation (a probe beside the module), whichever of its preparation
// and the module's runs first, forks again and again while a worker calls
// the module under that lock; every child starts a module of its own. Each
// fork of a program built with a sanitizer takes several times as long:
// there it forks fewer times.
TEST_F(ForkTest, AnApplicationForkingUnderItsOwnCallLockNeverHangs) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const std::string forks = "50";
#else
    const std::string forks = "200";
#endif
    makeToken("F8");
    for (const char *order : {"before", "after"}) {
        SCOPED_TRACE(std::string("its fork handlers registered ") + order + " the module is loaded");
        vltest::ProcessOptions o;
        o.env[tokenbus::kBusEnvironmentVariable] = busDir;
        const std::string dir = vltest::buildDir() + "/platform/vlpkcs11ext/";
        const auto r = vltest::runProcess(
            {dir + "vlpkcs11ext_fork_under_app_lock", dir + "libvlpkcs11ext.so", order, forks}, o);
        EXPECT_EQ(0, r.exitCode) << r.err;
    }
}

}  // namespace
}  // namespace vlp11test
