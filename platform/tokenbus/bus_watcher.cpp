/*
 * Joins two sources in one blocking wait: inotify reports commits from any process, and an eventfd
 * carries wake(). The signal file must exist before construction, and no thread may still be in
 * wait() at destruction.
 */
#include "platform/tokenbus/bus_watcher.h"

#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace tokenbus {

BusWatcher::BusWatcher(const Bus &bus) {
    const std::string signal = changeSignalPath(busDatabasePath(bus.folder()));
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotifyFd_ < 0 || eventFd_ < 0 ||
        inotify_add_watch(inotifyFd_, signal.c_str(), IN_MODIFY | IN_DONT_FOLLOW) < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        if (inotifyFd_ >= 0) ::close(inotifyFd_);
        if (eventFd_ >= 0) ::close(eventFd_);
        throw BusError("cannot watch the token bus " + bus.dir() + ": " + std::strerror(error));
    }
}

BusWatcher::~BusWatcher() {
    ::close(inotifyFd_);
    ::close(eventFd_);
}

BusWatcher::Wake BusWatcher::wait(int timeoutMs) {
    pollfd fds[2] = {{eventFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, 2, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return Wake::Timeout;
    // wake() wins when both are ready; the inotify events stay queued, so the next wait returns
    // Changed at once.
    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        while (::read(eventFd_, &value, sizeof value) > 0) {
        }
        return Wake::Woken;
    }
    // Drain every queued event: one wake per burst of commits is enough.
    alignas(inotify_event) char buf[4096];
    while (::read(inotifyFd_, buf, sizeof buf) > 0) {
    }
    return Wake::Changed;
}

// The eventfd's counter holds a wake until it is read, so one sent before wait() is not lost;
// three sent together give one Woken.
void BusWatcher::wake() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(eventFd_, &one, sizeof one);
    (void)ignored;
}

}  // namespace tokenbus
