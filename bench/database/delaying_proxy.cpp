/*
 * Relays bytes between pairs of Unix sockets, holding each chunk back for a fixed time. The
 * constructor binds a listening socket and starts the accept thread, which opens one server
 * connection per client and starts two pump threads for it, one per direction. The pumps share the
 * atomics behind the round-trip count. They leave the sockets open when they end, and the
 * destructor closes them after joining every thread.
 */
#include "bench/database/delaying_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_un socketAddress(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // On Linux sun_path holds 108 bytes including the terminating zero, so 107 is the longest path
    // accepted.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE and end the process; with
        // it the call just fails.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

DelayingProxy::DelayingProxy(const std::string &targetSocket, std::chrono::microseconds oneWayDelay)
    : target_(targetSocket), delay_(oneWayDelay), port_("5433")
{
    char pattern[] = "/tmp/vlproxy.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // PostgreSQL clients look for this file name in the directory they are given, so the port is
    // only part of a name and no TCP port is opened.
    const sockaddr_un address = socketAddress(dir_ + "/.s.PGSQL." + port_);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0)
        throw std::runtime_error(std::string("proxy socket: ") + std::strerror(errno));
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayingProxy::~DelayingProxy()
{
    // The listener's shutdown wakes accept4. The acceptor is joined first so that no socket or
    // pump is added while the lists below are walked.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting down instead of closing wakes blocked pumps, yet keeps the descriptor numbers
        // from being reused before the joins are done.
        for (int fd : sockets_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &pump : pumps_)
        pump.join();
    for (int fd : sockets_)
        ::close(fd);
    ::close(listener_);
    ::unlink((dir_ + "/.s.PGSQL." + port_).c_str());
    ::rmdir(dir_.c_str());
}

void DelayingProxy::acceptLoop()
{
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;  // shut down
        }
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(target_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        pumps_.emplace_back([this, client, server] { pump(client, server, true); });
        pumps_.emplace_back([this, client, server] { pump(server, client, false); });
    }
}

// Reads whatever `from` sends and writes each chunk to `to` once it has
// waited the delay, in order; polls for more while chunks wait.
void DelayingProxy::pump(int from, int to, bool towardServer)
{
    std::deque<std::pair<Clock::time_point, std::string>> waiting;
    bool open = true;
    char buffer[65536];
    while (open || !waiting.empty()) {
        // The timeout stays zero if the first chunk is already due, so the poll only looks. With
        // 2.5 ms left it becomes 0 s and 2,500,000 ns.
        timespec timeout{};
        const timespec *until = nullptr;  // no chunk waits: block
        if (!waiting.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(waiting.front().first - Clock::now());
            if (left.count() > 0) {
                timeout.tv_sec = left.count() / 1000000000;
                timeout.tv_nsec = left.count() % 1000000000;
            }
            until = &timeout;
        }
        if (open) {
            pollfd p{from, POLLIN, 0};
            if (::ppoll(&p, 1, until, nullptr) > 0) {
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n > 0) {
                    // Only the first chunk back after client data counts, because exchange clears
                    // the flag: three client chunks answered by two server chunks make one round
                    // trip.
                    if (towardServer)
                        clientWaiting_ = true;
                    else if (clientWaiting_.exchange(false))
                        ++roundTrips_;
                    // The delay runs from arrival, so the delays of chunks waiting together do not
                    // add up, and since it is constant the front chunk is the next one due.
                    waiting.emplace_back(Clock::now() + delay_, std::string(buffer, size_t(n)));
                } else if (n == 0 || errno != EINTR) {
                    // This ends the reading only; chunks already taken are still sent before the
                    // write side is shut down.
                    open = false;
                }
            }
        } else {
            std::this_thread::sleep_until(waiting.front().first);
        }
        while (!waiting.empty() && waiting.front().first <= Clock::now()) {
            if (!writeAll(to, waiting.front().second)) {
                waiting.clear();
                open = false;
                break;
            }
            waiting.pop_front();
        }
    }
    ::shutdown(to, SHUT_WR);
}
