/*
 * Spawns a program detached from the caller's terminal and signal mask, then leaves a detached
 * thread to wait for it. That thread and the caller share one ProcessEnd, through which the exit
 * status comes back.
 */
#include "services/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char **environ;

int startProcess(const std::vector<std::string> &argv, StartedProcess &out) {
    if (argv.empty()) return EINVAL;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A spawned process inherits the caller's blocked signals; the empty mask lets it receive them
    // all.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec through its result.
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;

    auto end = std::make_shared<ProcessEnd>();
    std::thread([pid, end] {
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        // The status goes in before the flag, so whoever sees ended as true reads the final
        // waitStatus.
        end->waitStatus = status;
        end->ended = true;
    }).detach();
    out.pid = pid;
    out.end = std::move(end);
    return 0;
}
