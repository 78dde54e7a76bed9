#pragma once
// A stand-in for the network between a workstation and its database server:
// it takes connections on a Unix socket of its own, forwards each to the
// server's socket, holds every chunk for a one-way delay in each direction,
// and counts round trips, the times the server answered after the client
// had sent something (over all its connections: give each measured client
// a proxy of its own). PostgreSQL clients reach it as Servername=socketDir()
// and Port=port(); the server's own socket is left as it is.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DelayingProxy {
public:
    // Forwards to `targetSocket` (a socket file such as .../.s.PGSQL.5432).
    DelayingProxy(const std::string &targetSocket, std::chrono::microseconds oneWayDelay);
    ~DelayingProxy();
    DelayingProxy(const DelayingProxy &) = delete;
    DelayingProxy &operator=(const DelayingProxy &) = delete;

    const std::string &socketDir() const { return dir_; }
    const std::string &port() const { return port_; }
    long roundTrips() const { return roundTrips_.load(); }

private:
    void acceptLoop();
    void pump(int from, int to, bool towardServer);

    std::string target_;
    std::chrono::microseconds delay_;
    std::string dir_;
    std::string port_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> clientWaiting_{false};
    std::atomic<long> roundTrips_{0};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};
