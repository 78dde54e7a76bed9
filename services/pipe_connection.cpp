/*
 * Builds either end of a local message channel and moves fixed-size messages over it. A server end
 * listens in a directory it has just created, takes one client in acceptClient(), then drops the
 * listener and keeps dataFd_. A client end looks for that directory, checks it, connects and
 * checks the peer. The two descriptors hold the state: listenFd_ is set while waiting, dataFd_
 * once connected, neither after close(). read() and write() on a waiting server end first try to
 * take a client.
 */
#include "services/pipe_connection.h"

#include "services/exceptions.h"
#include "services/last_error.h"
#include "services/windows_errors.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Both ends build the path from these: the name "a" under /tmp gives /tmp/telvoinit-pipe-a/pipe.
constexpr char kDirectoryPrefix[] = "telvoinit-pipe-";
constexpr char kSocketName[] = "pipe";

// An unset, empty or relative value gives an empty string, which callers treat as no candidate.
std::string absoluteEnv(const char *name) {
    const char *value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

// Where the server end puts its directory.
std::string serverBaseDirectory() {
    std::string base = absoluteEnv("XDG_RUNTIME_DIR");
    if (base.empty()) base = absoluteEnv("TMPDIR");
    if (base.empty()) base = "/tmp";
    return base;
}

// Where a client end looks, in order. A helper started through pkexec has a
// cleared environment, so the invoking user's runtime folder is tried too.
std::vector<std::string> clientBaseDirectories(uid_t user) {
    std::vector<std::string> candidates = {absoluteEnv("XDG_RUNTIME_DIR"),
                                           "/run/user/" + std::to_string(user), absoluteEnv("TMPDIR"),
                                           "/tmp"};
    // Drops empty and repeated folders but keeps the order, since the first folder holding the
    // pipe's directory decides.
    std::vector<std::string> out;
    for (auto &c : candidates)
        if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    return out;
}

bool fillAddress(const std::string &path, sockaddr_un &address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, the longest path is 107
    // bytes.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peerCredentials(int fd, ucred &out) {
    socklen_t len = sizeof out;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &out, &len) == 0 && len == sizeof out;
}

}  // namespace

bool PipeConnection::isValidName(const std::string &name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

uid_t PipeConnection::invokingUser() {
    uid_t real = getuid();
    // The variables count only for root; an ordinary user's own id is returned without reading
    // them.
    if (real != 0) return real;
    for (const char *variable : {"PKEXEC_UID", "SUDO_UID"}) {
        const char *value = std::getenv(variable);
        if (!value || !*value) continue;
        char *end = nullptr;
        errno = 0;
        unsigned long uid = std::strtoul(value, &end, 10);
        // The limit keeps out 0xFFFFFFFF, which is (uid_t)-1 and stands for no user. A value that
        // does not parse whole moves on to the next variable.
        if (errno == 0 && *end == '\0' && uid <= 0xFFFFFFFEul) return static_cast<uid_t>(uid);
    }
    return real;
}

PipeConnection::PipeConnection(const std::string &name, int mode) {
    if (mode == kServerMode)
        createServer(name);
    else
        openClient(name);
}

PipeConnection::~PipeConnection() { close(); }

// The code is stored first because ConnectionException reads it while being constructed.
void PipeConnection::fail(const char *callName, std::uint32_t code) {
    setLastErrorCode(code);
    throw ConnectionException(callName);
}

void PipeConnection::createServer(const std::string &name) {
    const char *call = "CreateNamedPipe";
    if (!isValidName(name)) fail(call, ERROR_INVALID_NAME);
    const std::string directory = serverBaseDirectory() + "/" + kDirectoryPrefix + name;
    const std::string path = directory + "/" + kSocketName;
    sockaddr_un address;
    if (!fillAddress(path, address)) fail(call, ERROR_FILENAME_EXCED_RANGE);

    // mkdir refuses an existing name: a second server end of the same pipe
    // fails as the first-instance rule requires.
    if (mkdir(directory.c_str(), 0700) != 0) fail(call, windowsErrorFromErrno(errno));
    int fd = -1;
    // A constructor that throws gets no destructor call, so each later step cleans up here. The
    // error arrives by value, before the cleanup calls can change errno; fail() throws, so undo
    // never returns.
    auto undo = [&](int error) {
        if (fd >= 0) ::close(fd);
        unlink(path.c_str());
        rmdir(directory.c_str());
        fail(call, windowsErrorFromErrno(error));
    };
    // The umask can strip owner bits from mkdir's mode; chmod is not subject to it.
    if (chmod(directory.c_str(), 0700) != 0) undo(errno);
    // Non-blocking, so acceptClient() returns at once when nobody is waiting.
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) undo(errno);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) undo(errno);
    if (listen(fd, 1) != 0) undo(errno);
    listenFd_ = fd;
    directory_ = directory;
    socketPath_ = path;
}

void PipeConnection::openClient(const std::string &name) {
    const char *call = "CreateFile";
    if (!isValidName(name)) fail(call, ERROR_INVALID_NAME);
    const uid_t user = invokingUser();

    std::string directory;
    for (const auto &base : clientBaseDirectories(user)) {
        std::string candidate = base + "/" + kDirectoryPrefix + name;
        struct stat st;
        // lstat does not follow a symbolic link, so a link fails the directory test below. A
        // candidate that exists but fails it ends the search instead of passing to the next
        // folder.
        if (lstat(candidate.c_str(), &st) != 0) continue;
        // Only a directory private to the invoking user may hold its server.
        if (!S_ISDIR(st.st_mode) || st.st_uid != user || (st.st_mode & 077) != 0)
            fail(call, ERROR_ACCESS_DENIED);
        directory = candidate;
        break;
    }
    if (directory.empty()) fail(call, ERROR_FILE_NOT_FOUND);

    sockaddr_un address;
    if (!fillAddress(directory + "/" + kSocketName, address)) fail(call, ERROR_FILENAME_EXCED_RANGE);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(call, windowsErrorFromErrno(errno));
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved because closing the socket may overwrite errno.
        int error = errno;
        ::close(fd);
        fail(call, windowsErrorFromErrno(error));
    }
    ucred peer;
    if (!peerCredentials(fd, peer) || peer.uid != user) {
        ::close(fd);
        fail(call, ERROR_ACCESS_DENIED);
    }
    dataFd_ = fd;
}

PipeConnection::Accept PipeConnection::acceptClient() {
    int fd;
    do {
        // On Linux the accepted socket does not inherit the listener's non-blocking flag, so
        // read() blocks on it as intended.
        fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Nothing pending, or a client that gave up before it was taken.
    if (fd < 0) return Accept::NoClient;
    ucred peer;
    // While allowedClient_ is still 0, only root passes.
    if (!peerCredentials(fd, peer) || !(peer.uid == 0 || (allowedClient_ > 0 && peer.pid == allowedClient_))) {
        ::close(fd);
        return Accept::Rejected;
    }
    dataFd_ = fd;
    stopListening();
    return Accept::Connected;
}

// The socket file goes before its directory, because rmdir removes only an empty one. Clearing the
// paths makes a second call do nothing.
void PipeConnection::stopListening() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (!directory_.empty()) rmdir(directory_.c_str());
    socketPath_.clear();
    directory_.clear();
}

// Consulted only when a client is accepted, so it must be set before the first waitForClient(),
// read() or write().
void PipeConnection::allowClientProcess(pid_t pid) { allowedClient_ = pid; }

bool PipeConnection::waitForClient(int timeoutMs) {
    if (dataFd_ >= 0) return true;
    if (listenFd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Accepting comes before the deadline check, so even a timeout of 0 takes a client already
        // queued.
        if (acceptClient() == Accept::Connected) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p{listenFd_, POLLIN, 0};
        // The result is not needed: the next round tries to accept and recomputes the time left,
        // so rejected clients do not extend the wait.
        poll(&p, 1, static_cast<int>(left));
    }
}

// Never waits for a client: with none queued the caller fails at once.
void PipeConnection::takeClientIfNone(const char *callName) {
    if (dataFd_ >= 0) return;
    if (listenFd_ < 0) fail(callName, ERROR_INVALID_HANDLE);
    Accept a = acceptClient();
    if (a == Accept::NoClient) fail(callName, ERROR_PIPE_LISTENING);
    if (a == Accept::Rejected) fail(callName, ERROR_ACCESS_DENIED);
}

PipeMessage PipeConnection::read() {
    const char *call = "ReadFile";
    takeClientIfNone(call);
    PipeMessage::Bytes bytes{};
    iovec io{bytes.data(), bytes.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(dataFd_, &header, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail(call, windowsErrorFromErrno(errno));
    if (n == 0) fail(call, ERROR_BROKEN_PIPE);  // the other end has gone
    // A 12-byte message also gives n == 8, so only this flag reveals the cut; it has to be tested
    // apart from the size.
    if (header.msg_flags & MSG_TRUNC) fail(call, ERROR_MORE_DATA);
    // A shorter message is malformed; taking it would act on bytes never sent.
    if (static_cast<std::size_t>(n) != bytes.size()) fail(call, ERROR_INVALID_DATA);
    return PipeMessage::fromBytes(bytes);
}

void PipeConnection::write(const PipeMessage &message) {
    const char *call = "WriteFile";
    takeClientIfNone(call);
    const PipeMessage::Bytes bytes = message.toBytes();
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, writing to an end that has gone would raise SIGPIPE, which by
        // default ends the process, instead of returning an error.
        n = send(dataFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail(call, windowsErrorFromErrno(errno));
    if (static_cast<std::size_t>(n) != bytes.size()) fail(call, ERROR_WRITE_FAULT);
}

// Works in any state and may be repeated; the destructor relies on that after an explicit close().
void PipeConnection::close() {
    stopListening();
    if (dataFd_ >= 0) {
        ::close(dataFd_);
        dataFd_ = -1;
    }
}
