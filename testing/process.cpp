/*
 * Runs a program to its end and collects its output, its error output and its exit code. The child
 * gets three pipes as descriptors 0 to 2; the parent feeds and drains them in one poll loop and
 * then reaps the child. The loop normally ends once the input is dealt with and both outputs have
 * reached end of file, so a grandchild that holds an output pipe open keeps the call waiting.
 * There is no time limit.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace vltest {

namespace {

// Removals come before additions, so a name in both unsetEnv and env ends up set. The map keeps
// one entry for each name.
std::vector<std::string> buildEnvironment(const ProcessOptions &options) {
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &name : options.unsetEnv) env.erase(name);
    for (const auto &[k, v] : options.env) env[k] = v;
    std::vector<std::string> out;
    for (const auto &[k, v] : env) out.push_back(k + "=" + v);
    return out;
}

void makePipe(int fds[2]) {
    // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end
    // of its own stdin, it would never see end of file there.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
    if (argv.empty()) throw std::invalid_argument("runProcess: empty argv");
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive the
    // exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());

    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The pointers in envp lead into these strings, which must stay unchanged until the spawn.
    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char *> envp;
    for (auto &e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // The error comes back as the return value, not in errno, hence strerror(rc) below.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copies of the child's ends. While it held a write end, reading that
    // output would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }

    // Feed stdin and drain both outputs together so no pipe can fill up and block.
    ProcessResult result;
    size_t written = 0;
    int inFd = in[1];
    // Without input the pipe is closed at once, so the child reads end of file instead of waiting.
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // POLLOUT promises only some room. A blocking write of a large input could stall while the
        // child itself is stuck on a full output pipe.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Hang-ups and errors are reported here too without being asked for, so a closed pipe
            // still reaches the read or write below.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
                // A write may take only part of the input; the next round goes on from this
                // offset.
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written == options.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                if (r < 0 && errno == EINTR) continue;
                if (fds[i].fd == out[0]) outOpen = false; else errOpen = false;
                continue;
            }
            (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult runOpenssl(const std::string &conf, const std::vector<std::string> &args,
                         const std::string &input) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.input = input;
    options.env["OPENSSL_CONF"] = conf;
    // Inherited values could send openssl to other engine or module folders than the chosen
    // configuration counts on.
    options.unsetEnv = {"OPENSSL_ENGINES", "OPENSSL_MODULES"};
    return runProcess(argv, options);
}

}  // namespace vltest
