#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace servicestest {

// A one-shot latch: threads wait until someone opens it.
class Gate {
public:
    void open();
    // False when the gate stayed shut for the whole time-out.
    bool waitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Events written from several threads, read back in the order they happened.
class EventRecord {
public:
    void add(const std::string &event);
    std::vector<std::string> events();
    // Waits until `count` events have been recorded.
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitFor(const std::string &event, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until one of `events` has been recorded.
    bool waitForAny(const std::vector<std::string> &events,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> events_;
};

// Runs body(0) .. body(count - 1) on threads of their own, released together
// once all have started, and waits for them.
void runTogether(int count, const std::function<void(int)> &body);

}  // namespace servicestest
