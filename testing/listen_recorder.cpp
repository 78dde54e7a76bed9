// Preloaded (LD_PRELOAD) into a process and the processes it starts: every
// listen() call appends a line "<pid> listen" to the file VL_LISTEN_RECORD
// names before it is made, so a socket that listened for a moment only is
// seen as well as one that still listens.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" int listen(int fd, int backlog)
{
    if (const char *record = std::getenv("VL_LISTEN_RECORD")) {
        const int out = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            char line[32];
            const int size = std::snprintf(line, sizeof line, "%d listen\n", static_cast<int>(::getpid()));
            (void)!::write(out, line, static_cast<std::size_t>(size));
            ::close(out);
        }
    }
    using Listen = int (*)(int, int);
    static const Listen next = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
    return next(fd, backlog);
}
