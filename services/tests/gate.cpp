/*
 * Lets test threads wait for one another. State changes are made under a mutex and followed by a
 * notify, and the timed waits recheck their predicate under that same mutex, so a change made
 * before the wait began is still seen and a spurious wake-up is ignored. The waits return the
 * predicate's last value; false means it still did not hold at the time-out.
 */
#include "services/tests/gate.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace servicestest {

void Gate::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
}

bool Gate::waitOpen(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, timeout, [this] { return open_; });
}

void EventRecord::add(const std::string &event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    added_.notify_all();
}

std::vector<std::string> EventRecord::events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

bool EventRecord::waitForCount(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

bool EventRecord::waitFor(const std::string &event, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, timeout, [&] {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
}

bool EventRecord::waitForAny(const std::vector<std::string> &events, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, timeout, [&] {
        return std::find_first_of(events_.begin(), events_.end(), events.begin(), events.end()) != events_.end();
    });
}

// `ready` works as a spin barrier: with a count of 3, the first two threads yield until the third
// raises it to 3. A count of 0 starts no thread and returns at once. An exception that leaves
// `body` ends the process, as in any std::thread.
void runTogether(int count, const std::function<void(int)> &body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < count; ++k)
        threads.emplace_back([&, k] {
            ++ready;
            while (ready.load() < count)
                std::this_thread::yield();
            body(k);
        });
    for (auto &t : threads)
        t.join();
}

}  // namespace servicestest
