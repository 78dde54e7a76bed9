/*
 * Passes checks and results between two threads under two separate mutexes. checkMutex_ makes
 * begin(), interrupt() and each check exclude one another, while resultsMutex_ guards the queue,
 * so results can be taken while a check runs.
 */
#include "ui/check_pass.h"

#include <utility>

void CheckPass::begin(const std::function<void()> &handOver)
{
    std::lock_guard<std::mutex> lock(checkMutex_);
    handOver();
    interrupted_ = false;
    interruptRequested_ = false;
    checking_ = true;
}

void CheckPass::end()
{
    checking_ = false;
}

// Must not be called from inside a check: the running check holds checkMutex_, which is not
// recursive.
void CheckPass::interrupt()
{
    interruptRequested_ = true;
    std::lock_guard<std::mutex> lock(checkMutex_);
    interrupted_ = true;
}

bool CheckPass::runCheck(const std::function<void()> &check)
{
    if (interruptRequested_)
        return false;
    std::lock_guard<std::mutex> lock(checkMutex_);
    if (interrupted_)
        return false;
    check();
    return true;
}

// Expects resultsMutex_ to be held. As `wake` runs under that lock, it must schedule take() for
// later; calling it directly would deadlock.
void CheckPass::queued(const std::function<void()> &wake)
{
    if (!woken_) {
        woken_ = true;
        wake();
    }
}

void CheckPass::post(Result result, const std::function<void()> &wake)
{
    std::lock_guard<std::mutex> lock(resultsMutex_);
    results_.push_back(std::move(result));
    queued(wake);
}

void CheckPass::requestSort(const std::function<void()> &wake)
{
    std::lock_guard<std::mutex> lock(resultsMutex_);
    sortRequested_ = true;
    queued(wake);
}

std::vector<CheckPass::Result> CheckPass::take(bool *sort)
{
    std::lock_guard<std::mutex> lock(resultsMutex_);
    std::vector<Result> taken;
    taken.swap(results_);
    if (sort)
        *sort = sortRequested_;
    sortRequested_ = false;
    woken_ = false;
    return taken;
}
