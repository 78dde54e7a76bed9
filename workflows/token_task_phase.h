#pragma once
// The tasks of one phase of a run over many tokens, one task per token, on
// a pool of the run's own, and their results in ascending order of serials
// (std::map keeps the 10-digit serials so).
//
// Not QFutures: waiting for one runs its task on the waiting thread when no
// pool thread has taken it yet (a task queued behind a full pool, or handed
// to an idle pool thread that has not woken up), so the run's own thread
// would work as one task more than the pool allows. Futures also hand over
// through Qt's own locks, which ThreadSanitizer cannot see (Qt is not built
// with it). Here each task reaches its pool thread under the run's hand-over
// mutex, and its result comes back under its slot's own.
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// At most this many token tasks of a run go at once (the size of the run's
// pool); more tokens queue.
inline constexpr int kMaxTokenTasks = 15;

template <typename Result>
class TokenTaskPhase {
public:
    // handOver: the run's, shared by its phases; outlives the pool's tasks.
    // Made before the pool's threads: a thread the pool keeps from an
    // earlier phase reaches a later task only through Qt's locks, which
    // ThreadSanitizer cannot see, so a mutex made by the phase itself would
    // seem to race with that thread's first lock of it.
    TokenTaskPhase(QThreadPool &pool, std::mutex &handOver) : pool_(pool), handOver_(handOver) {}
    // Its tasks use their slots to the end.
    ~TokenTaskPhase()
    {
        for (auto &entry : slots_)
            wait(*entry.second);
    }
    TokenTaskPhase(const TokenTaskPhase &) = delete;
    TokenTaskPhase &operator=(const TokenTaskPhase &) = delete;

    // The task must not throw.
    void start(const QString &serial, std::function<Result()> task)
    {
        Slot *slot = nullptr;
        {
            std::lock_guard<std::mutex> lock(handOver_);
            auto &owned = slots_[serial];
            owned = std::make_unique<Slot>();
            slot = owned.get();
            slot->task = std::move(task);
        }
        std::mutex *handOver = &handOver_;
        pool_.start([slot, handOver] {
            std::function<Result()> task;
            {
                std::lock_guard<std::mutex> lock(*handOver);
                task.swap(slot->task);
            }
            const Result result = task();
            // Notified under the lock: once the waiter sees `done` it may
            // free the slot.
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->result = result;
            slot->done = true;
            slot->finished.notify_all();
        });
    }

    // Waits for the token's task and gives its result.
    Result resultOf(const QString &serial) { return wait(*slots_.at(serial)); }
    // The serials of the started tasks, ascending.
    std::vector<QString> serials() const
    {
        std::vector<QString> serials;
        for (const auto &entry : slots_)
            serials.push_back(entry.first);
        return serials;
    }

    QThreadPool &pool() { return pool_; }
    std::mutex &handOver() { return handOver_; }

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable finished;
        std::function<Result()> task;
        bool done = false;
        Result result{};
    };

    static Result wait(Slot &slot)
    {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.finished.wait(lock, [&slot] { return slot.done; });
        return slot.result;
    }

    QThreadPool &pool_;
    std::mutex &handOver_;
    std::map<QString, std::unique_ptr<Slot>> slots_;
};
