#pragma once
// One end of the private channel between the workstation (server end) and its
// device-service helper (client end). Every exchange is one 8-byte request and
// one 8-byte reply.
//
// Underneath is an AF_UNIX SOCK_SEQPACKET socket (one message per send, as a
// message-mode pipe) in a private directory, mode 0700, named from the pipe
// name, under $XDG_RUNTIME_DIR or else the temporary folder. The server end
// takes one client and then removes the listening socket and its directory.
//
// Both ends check who is at the other end (SO_PEERCRED): the server takes
// only root or the one process it was told to expect (the helper it started);
// the client takes only a server of the user who invoked it (through pkexec or
// sudo: the user they name) and only from a directory private to that user.
//
// Failures throw ConnectionException with the call name the workstation's
// original platform used ("CreateNamedPipe", "CreateFile", "ReadFile",
// "WriteFile") after storing the matching Windows code as the thread's last
// error (services/last_error.h): 536 while the server end has no client yet,
// 109 once the other end has gone, 234 for a message longer than 8 bytes.
// A failed end is not repaired; nothing is retried.
//
// Not synchronised: each end is used by one thread at a time.
#include "services/pipe_message.h"

#include <sys/types.h>

#include <string>

class PipeConnection {
public:
    static constexpr int kServerMode = 1;

    // mode 1 creates the server end; any other mode opens the client end.
    // Throws ConnectionException ("CreateNamedPipe" or "CreateFile").
    PipeConnection(const std::string &name, int mode);
    // Releases whatever close() has not (a socket, the listening directory).
    ~PipeConnection();
    PipeConnection(const PipeConnection &) = delete;
    PipeConnection &operator=(const PipeConnection &) = delete;

    // Blocks until one message arrives. Throws ConnectionException "ReadFile".
    PipeMessage read();
    // Sends one message. Throws ConnectionException "WriteFile".
    void write(const PipeMessage &message);
    void close();

    // Server end: besides root, the client may be this process (the helper
    // the workstation started).
    void allowClientProcess(pid_t pid);
    // Server end: waits up to timeoutMs for the client to open its end; true
    // once the ends are connected. Clients that fail the peer check are
    // turned away and the wait goes on.
    bool waitForClient(int timeoutMs);
    bool connected() const { return dataFd_ >= 0; }

    // Whether a name can name a pipe here: 1 to 64 letters, digits, '-', '_'
    // (a pipe name becomes a directory name, so it may not be a path).
    static bool isValidName(const std::string &name);
    // The user whose server a client end accepts: the real user, or when
    // running as root, the user that pkexec (PKEXEC_UID) or sudo (SUDO_UID)
    // was invoked by.
    static uid_t invokingUser();

private:
    void createServer(const std::string &name);
    void openClient(const std::string &name);
    enum class Accept { Connected, NoClient, Rejected };
    Accept acceptClient();
    // Read and write on a server end without a client yet: take one waiting
    // client, or fail as callName.
    void takeClientIfNone(const char *callName);
    void stopListening();
    [[noreturn]] void fail(const char *callName, std::uint32_t code);

    int listenFd_ = -1;
    int dataFd_ = -1;
    std::string directory_;   // server end while listening: the private directory
    std::string socketPath_;
    pid_t allowedClient_ = 0;
};
