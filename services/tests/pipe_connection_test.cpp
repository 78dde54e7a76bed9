/*
 * Exercises both ends of a PipeConnection over a Unix socket in a private runtime folder: the
 * message bytes, the exchange, the refusal of unexpected peers and the error reported for each
 * failure. The fixture points XDG_RUNTIME_DIR at a new folder before any end is created, because
 * the socket's place is derived from it. Failures are compared in two forms, the exception's text
 * and the Windows code left as the last error. In most tests both ends live in one process; the
 * peer test forks to get a client with another user id.
 */
#include "services/pipe_connection.h"

#include "services/exceptions.h"
#include "services/last_error.h"
#include "services/windows_errors.h"
#include "testing/hex.h"
#include "testing/temp_dir.h"
#include "token/scope_guard.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr char kName[] = "q1w2e3r4t5";

// Each test gets its own runtime folder, so pipes of one never meet another's.
class Pipe : public testing::Test {
public:
    void SetUp() override { freshRuntime(); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    // Also called for every row of the failure table, so that a socket or a changed mode from one
    // row cannot affect the next.
    void freshRuntime() {
        runtime_ = std::make_unique<vltest::TempDir>();
        setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    }
    const std::string &runtime() const { return runtime_->path(); }
    // Repeats the folder name that PipeConnection builds from the runtime folder and the pipe
    // name, so the two must change together.
    std::string directory() const { return runtime() + "/telvoinit-pipe-" + kName; }

    std::unique_ptr<PipeConnection> server() {
        auto s = std::make_unique<PipeConnection>(kName, PipeConnection::kServerMode);
        // The clients of these tests run in this same process, so its own id is the one the server
        // end has to accept.
        s->allowClientProcess(getpid());
        return s;
    }

    // A client that can send what PipeConnection never would.
    int rawClient() {
        // SOCK_SEQPACKET keeps message boundaries: one send of 9 bytes arrives as one 9-byte
        // message, not as 8 bytes and a remainder.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = directory() + "/pipe";
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
        return fd;
    }

    // A server end reads a message of `size` bytes (command 1, the rest zero)
    // sent by a raw client.
    void serverReadsRawMessage(std::size_t size) {
        auto s = server();
        const int fd = rawClient();
        std::vector<char> message(size, 0);
        message[0] = 1;
        send(fd, message.data(), message.size(), 0);
        // The read is expected to throw, so the descriptor is closed by a scope guard. It must
        // stay open until then, or the server end could meet a closed peer.
        auto closeFd = onScopeExit([fd] { close(fd); });
        s->read();
    }

    std::unique_ptr<vltest::TempDir> runtime_;
};

struct Failure {
    std::string text;
    std::uint32_t code = 0;
};

// Clears the last error first, so that a code left by an earlier action cannot pass for this
// one's. The code is read after the action's local objects have been destroyed, so closing a
// connection must not overwrite it. An action that does not throw gives "no exception" and 0,
// which matches no expected failure; other exception types pass through to the test framework.
Failure failureOf(const std::function<void()> &action) {
    setLastErrorCode(0);
    try {
        action();
    } catch (const ConnectionException &e) {
        return {e.what(), lastErrorCode()};
    }
    return {"no exception", 0};
}

TEST(PipeMessage, KeepsItsByteLayout) {
    // Byte 0 is the command and bytes 4 to 7 hold the argument, lowest byte first: 258 is 0x0102
    // and so gives 02 01 00 00. A reply has command 0 and carries its status in the argument.
    EXPECT_EQ(vltest::toHex(PipeMessage::request(3).toBytes().data(), 8), "0300000000000000");
    EXPECT_EQ(vltest::toHex(PipeMessage::request(2, 258).toBytes().data(), 8), "0200000002010000");
    EXPECT_EQ(vltest::toHex(PipeMessage::reply(1).toBytes().data(), 8), "0000000001000000");
    // A receiver ignores bytes 1 to 3.
    PipeMessage m = PipeMessage::fromBytes({2, 0xAA, 0xBB, 0xCC, 0xC3, 0xB2, 0xA1, 0x00});
    EXPECT_EQ(m.command, 2);
    EXPECT_EQ(m.argument, 0x00A1B2C3u);
}

TEST_F(Pipe, EndsExchangeMessagesBothWaysAndTheListeningSocketGoesAway) {
    auto s = server();
    struct stat st;
    ASSERT_EQ(stat(directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    PipeConnection client(kName, 0);
    // No waitForClient() comes first: writing is enough for the server end to take the client that
    // has already connected.
    s->write(PipeMessage::request(RestartDeviceCommand, 258));
    PipeMessage request = client.read();
    EXPECT_EQ(request.command, RestartDeviceCommand);
    EXPECT_EQ(request.argument, 258u);
    client.write(PipeMessage::reply(SuccessStatus));
    EXPECT_EQ(s->read().status(), 1u);

    // One client only: the name is gone once the server end has taken it.
    EXPECT_NE(stat(directory().c_str(), &st), 0);
    // With the folder removed, a late client gets the same error 2 as one that never had a server.
    Failure second = failureOf([] { PipeConnection another(kName, 0); });
    EXPECT_EQ(second.text, "CreateFile error: 0x00000002\n");
    client.close();
    s->close();
}

TEST_F(Pipe, EveryFailureNamesItsCallAndTheWindowsCode) {
    struct Case {
        const char *name;
        std::function<void(Pipe &)> action;
        const char *text;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"second server end of a name", [](Pipe &p) {
             // `first` must stay alive while the second end is built, since the clash is with a
             // name still in use.
             auto first = p.server();
             PipeConnection second(kName, 1);
         }, "CreateNamedPipe error: 0x00000005\n", ERROR_ACCESS_DENIED},
        {"client without a server", [](Pipe &) { PipeConnection c(kName, 0); },
         "CreateFile error: 0x00000002\n", ERROR_FILE_NOT_FOUND},
        {"server write before the client came", [](Pipe &p) { p.server()->write(PipeMessage::request(3)); },
         "WriteFile error: 0x00000218\n", ERROR_PIPE_LISTENING},
        {"server read before the client came", [](Pipe &p) { p.server()->read(); },
         "ReadFile error: 0x00000218\n", ERROR_PIPE_LISTENING},
        {"client read after the server has gone", [](Pipe &p) {
             auto s = p.server();
             PipeConnection c(kName, 0);
             // Makes sure the client has been taken before the server end closes, so the read
             // meets a broken connection and not one that was never accepted.
             s->waitForClient(1000);
             s->close();
             c.read();
         }, "ReadFile error: 0x0000006d\n", ERROR_BROKEN_PIPE},
        {"server write after the client has gone", [](Pipe &p) {
             auto s = p.server();
             PipeConnection c(kName, 0);
             s->waitForClient(1000);
             c.close();
             s->write(PipeMessage::request(1));
         }, "WriteFile error: 0x0000006d\n", ERROR_BROKEN_PIPE},
        {"message longer than 8 bytes", [](Pipe &p) { p.serverReadsRawMessage(9); },
         "ReadFile error: 0x000000ea\n", ERROR_MORE_DATA},
        {"message shorter than 8 bytes", [](Pipe &p) { p.serverReadsRawMessage(4); },
         "ReadFile error: 0x0000000d\n", ERROR_INVALID_DATA},
        {"read on a closed end", [](Pipe &p) {
             auto s = p.server();
             s->close();
             s->read();
         }, "ReadFile error: 0x00000006\n", ERROR_INVALID_HANDLE},
        {"server name that is a path", [](Pipe &) { PipeConnection s("../etc", 1); },
         "CreateNamedPipe error: 0x0000007b\n", ERROR_INVALID_NAME},
        {"client name that is a path", [](Pipe &) { PipeConnection c("a/b", 0); },
         "CreateFile error: 0x0000007b\n", ERROR_INVALID_NAME},
        {"client name that is empty", [](Pipe &) { PipeConnection c("", 0); },
         "CreateFile error: 0x0000007b\n", ERROR_INVALID_NAME},
        {"server directory that others may enter", [](Pipe &p) {
             auto s = p.server();
             // The mode is loosened after the server end has made its folder and before the client
             // looks at it, so it is the client's own check that refuses.
             chmod(p.directory().c_str(), 0755);
             PipeConnection c(kName, 0);
         }, "CreateFile error: 0x00000005\n", ERROR_ACCESS_DENIED},
        {"socket path too long", [](Pipe &p) {
             // The 100 letters, their slash and the 31 characters of
             // "/telvoinit-pipe-q1w2e3r4t5/pipe" make 132 before the runtime path is counted, more
             // than the 108 bytes Linux allows for a socket address. The folder is really created,
             // so that length is the only obstacle.
             std::string deep = p.runtime() + "/" + std::string(100, 'd');
             mkdir(deep.c_str(), 0700);
             setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
             PipeConnection s(kName, 1);
         }, "CreateNamedPipe error: 0x000000ce\n", ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshRuntime();
        // Each action gets the fixture itself, because the rows are plain lambdas without access
        // to its members.
        Failure f = failureOf([&] { c.action(*this); });
        EXPECT_EQ(f.text, c.text);
        EXPECT_EQ(f.code, c.code);
    }
}

TEST_F(Pipe, AServerEndThatHasNotBeenWaitedForReportsNoClient) {
    auto s = server();
    // A time-out of 0 polls: having no client is a plain false here, not an exception as it is for
    // read and write. The same holds after close().
    EXPECT_FALSE(s->waitForClient(0));
    EXPECT_FALSE(s->connected());
    PipeConnection c(kName, 0);
    EXPECT_TRUE(s->waitForClient(1000));
    s->close();
    c.close();
    EXPECT_FALSE(s->waitForClient(0));
}

// Runs `body` in a child process that has become the unprivileged user
// "nobody"; returns the child's exit code.
int asNobody(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        passwd *nobody = getpwnam("nobody");
        // The group has to change first, because a process that has given up root may no longer
        // change it. Exit code 99 keeps a failed switch apart from the results of `body`.
        if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(99);
        // _exit skips the destructors and exit handlers copied from the parent, so the child
        // cannot tidy up the parent's temporary folder or run its test reporting. Failed
        // expectations in the child would be lost too; the exit code is its only result.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no `body` here returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Pipe, EachEndTurnsAwayAPeerItDoesNotExpect) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The temporary folder belongs to root, so the other user could not reach the socket inside it
    // without this change.
    ASSERT_EQ(chown(runtime().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    // The server end (root) takes no client of another user that it did not
    // start, and that client takes no server of a user other than its own.
    // The folder and socket are handed to that user first, so that nothing
    // but the peer checks can stand between the two ends.
    auto s = std::make_unique<PipeConnection>(kName, PipeConnection::kServerMode);
    ASSERT_EQ(chown(directory().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chown((directory() + "/pipe").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Exit code 0 means refused with access denied, 1 that the client accepted the server, 2 that
    // it failed with some other code.
    int clientExit = asNobody([] {
        try {
            PipeConnection c(kName, 0);
        } catch (const ConnectionException &) {
            return lastErrorCode() == ERROR_ACCESS_DENIED ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(clientExit, 0) << "the client took a server of another user";
    // The client process has already exited, yet the code must be that of a refused peer, 5, and
    // not the 0x6d of a client that has gone.
    Failure f = failureOf([&] { s->write(PipeMessage::request(1)); });
    EXPECT_EQ(f.code, ERROR_ACCESS_DENIED) << f.text;
    EXPECT_FALSE(s->connected());
}

// Several errno values share one Windows code, so the mapping cannot be reversed. The failure
// table shows some of them in hexadecimal: 109 is 0x6d and 206 is 0xce. EIO, which is 5 on Linux,
// keeps its own number in the low bits of the result.
TEST(WindowsErrors, MapTheLinuxErrorsOfTheChannel) {
    const std::pair<int, std::uint32_t> cases[] = {
        {ENOENT, 2},    {ECONNREFUSED, 2}, {ENOTDIR, 3},   {EMFILE, 4},         {EACCES, 5},
        {EPERM, 5},     {EEXIST, 5},       {EBADF, 6},     {ENOMEM, 8},         {ENOEXEC, 11},
        {EINVAL, 87},   {EPIPE, 109},      {ECONNRESET, 109}, {ENAMETOOLONG, 206}, {EAGAIN, 231},
        {EIO, 0x20000005},
    };
    for (const auto &[error, code] : cases) EXPECT_EQ(windowsErrorFromErrno(error), code) << error;
}

}  // namespace
