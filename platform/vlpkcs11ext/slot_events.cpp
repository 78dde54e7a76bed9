#include "platform/vlpkcs11ext/slot_events.h"

#include "platform/vlpkcs11ext/fork_gate.h"

#include <algorithm>

namespace vlp11 {

namespace {
constexpr int kFallbackPollMs = 1000;  // in case a change reaches us without a file event
constexpr int kAfterForkMs = 10;       // a look left for a pending fork is tried again so soon
}

SlotEvents::SlotEvents(tokenbus::Bus *bus) : bus_(bus) {}

SlotEvents::~SlotEvents() { stop(); }

std::map<CK_SLOT_ID, SlotEvents::Presence> SlotEvents::snapshot() {
    std::map<CK_SLOT_ID, Presence> out;
    const auto now = tokenbus::nowMs();
    for (const auto &t : bus_->tokens()) out[t.slot] = Presence{t.present(now), t.generation};
    return out;
}

void SlotEvents::start(bool ownThread) {
    if (!bus_) {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        return;
    }
    watcher_ = std::make_unique<tokenbus::BusWatcher>(*bus_);
    auto first = snapshot();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = first;
        reported_ = first;
        ownThread_ = ownThread;
        started_ = true;
    }
    if (ownThread) thread_ = std::thread([this] { run(); });
}

void SlotEvents::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool running = started_ && !stopping_;
        stopping_ = true;
        if (!running) return;
    }
    if (watcher_) watcher_->wake();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SlotEvents::abandonInChild() { watcher_.reset(); }

std::optional<int> SlotEvents::look(bool busChanged) {
    // All of it: a thread of the module does nothing outside the gate but wait.
    InsideModule inside{InsideModule::UnlessForking{}};
    if (!inside.entered()) return std::nullopt;
    std::map<CK_SLOT_ID, Presence> now;
    std::int64_t next = 0;
    try {
        now = snapshot();
        next = bus_->nextPresenceChangeMs(tokenbus::nowMs());
    } catch (const std::exception &) {
        // A busy or briefly unreadable bus: look again at the next wake.
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool wake = false;
        if (!now.empty() && now != latest_) {
            latest_ = std::move(now);
            wake = true;
        }
        if (busChanged) {
            ++busChanges_;
            wake = true;
        }
        if (wake) changed_.notify_all();
    }
    if (next <= 0) return kFallbackPollMs;
    return static_cast<int>(std::clamp<std::int64_t>(next - tokenbus::nowMs() + 1, 1, kFallbackPollMs));
}

void SlotEvents::run() {
    bool busChanged = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        const auto timeout = look(busChanged);
        // A change seen before a look left for a fork is still to be told.
        busChanged = watcher_->wait(timeout.value_or(kAfterForkMs)) == tokenbus::BusWatcher::Wake::Changed ||
                     (!timeout && busChanged);
    }
}

bool SlotEvents::takeEventLocked(CK_SLOT_ID &slot) {
    for (const auto &[s, p] : latest_) {
        auto it = reported_.find(s);
        const Presence told = it == reported_.end() ? Presence{} : it->second;
        if (told != p) {
            reported_[s] = p;
            slot = s;
            return true;
        }
    }
    return false;
}

CK_RV SlotEvents::wait(bool dontBlock, CK_SLOT_ID &slot, const std::function<CK_RV()> &injectedFailure) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!bus_) {
        if (dontBlock && started_ && !stopping_) return CKR_NO_EVENT;
        changed_.wait(lock, [this] { return stopping_ || !started_; });
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    for (;;) {
        if (stopping_ || !started_) return CKR_CRYPTOKI_NOT_INITIALIZED;
        const std::uint64_t seen = busChanges_;
        const bool ownThread = ownThread_;
        // The bus has a lock of its own: never taken under ours.
        lock.unlock();
        // Looked up again at the next wake where a fork is pending.
        CK_RV failure = CKR_OK;
        {
            InsideModule inside{InsideModule::UnlessForking{}};
            if (inside.entered()) failure = injectedFailure();
        }
        const int timeout = ownThread ? 0 : look(false).value_or(kAfterForkMs);
        lock.lock();
        if (failure != CKR_OK) return failure;
        if (stopping_) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (takeEventLocked(slot)) return CKR_OK;
        if (dontBlock) return CKR_NO_EVENT;
        // A bus change seen while the failure was looked up counts as a wake.
        if (busChanges_ != seen) continue;
        if (ownThread || waiterWatches_) {
            changed_.wait(lock);
            continue;
        }
        // No thread of ours watches the bus: this waiter does, for every waiter.
        waiterWatches_ = true;
        lock.unlock();
        const bool busChanged = watcher_->wait(timeout) == tokenbus::BusWatcher::Wake::Changed;
        lock.lock();
        waiterWatches_ = false;
        if (busChanged) ++busChanges_;
        changed_.notify_all();
    }
}

}  // namespace vlp11
