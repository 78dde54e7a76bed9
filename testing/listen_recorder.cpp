// Preloaded (LD_PRELOAD) into a process and the processes it starts: every
// listen() call appends a line "<pid> listen" to the file VL_LISTEN_RECORD
// names before it is made, so a socket that listened for a moment only is
// seen as well as one that still listens; and every dlopen() of Qt's VNC
// platform plugin a line "<pid> dlopen <path>", so that a plugin loaded
// but never started counts too.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void record(const char *what, const char *detail)
{
    const char *record = std::getenv("VL_LISTEN_RECORD");
    if (!record)
        return;
    const int out = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    char line[4096];
    const int size = std::snprintf(line, sizeof line, "%d %s%s%s\n", static_cast<int>(::getpid()), what,
                                   detail ? " " : "", detail ? detail : "");
    if (size > 0)
        (void)!::write(out, line, static_cast<std::size_t>(size) < sizeof line ? size : sizeof line - 1);
    ::close(out);
}

}  // namespace

extern "C" int listen(int fd, int backlog)
{
    record("listen", nullptr);
    using Listen = int (*)(int, int);
    static const Listen next = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
    return next(fd, backlog);
}

// Only loads by path are seen as the caller made them: a bare name is
// looked up from this library's search path instead of the caller's. Qt
// loads its plugins by path.
extern "C" void *dlopen(const char *file, int mode)
{
    if (file && std::strstr(file, "libqvnc"))
        record("dlopen", file);
    using Dlopen = void *(*)(const char *, int);
    static const Dlopen next = reinterpret_cast<Dlopen>(::dlsym(RTLD_NEXT, "dlopen"));
    return next(file, mode);
}
