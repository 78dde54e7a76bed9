#pragma once
// Starting the device-service helper (or its elevation launcher) as a process
// of its own: output to /dev/null (the helper runs hidden), a session of its
// own, never waited for by the caller. A thread reaps it when it ends, so it
// leaves no zombie, and records how it ended for whoever wants to know.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct ProcessEnd {
    std::atomic<bool> ended{false};
    std::atomic<int> waitStatus{0};  // as waitpid reports it
};

struct StartedProcess {
    pid_t pid = 0;
    std::shared_ptr<ProcessEnd> end;
};

// argv[0] is searched in PATH when it holds no '/'. Returns 0, or the errno
// of a start that failed (the program is missing, not executable...).
int startProcess(const std::vector<std::string> &argv, StartedProcess &out);
