#include "platform/vlpkcs11ext/slot_events.h"

#include <algorithm>

namespace vlp11 {

namespace {
constexpr int kFallbackPollMs = 1000;  // in case a change reaches us without a file event
}

SlotEvents::SlotEvents(tokenbus::Bus &bus) : bus_(bus) {}

SlotEvents::~SlotEvents() { stop(); }

std::map<CK_SLOT_ID, SlotEvents::Presence> SlotEvents::snapshot() {
    std::map<CK_SLOT_ID, Presence> out;
    const auto now = tokenbus::nowMs();
    for (const auto &t : bus_.tokens()) out[t.slot] = Presence{t.present(now), t.generation};
    return out;
}

void SlotEvents::start() {
    watcher_ = std::make_unique<tokenbus::BusWatcher>(bus_.dir());
    auto first = snapshot();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = first;
        reported_ = first;
        started_ = true;
    }
    thread_ = std::thread([this] { run(); });
}

void SlotEvents::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool running = started_ && !stopping_;
        stopping_ = true;
        if (!running) return;
    }
    watcher_->wake();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SlotEvents::run() {
    bool busChanged = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        std::map<CK_SLOT_ID, Presence> now;
        std::int64_t next = 0;
        try {
            now = snapshot();
            next = bus_.nextPresenceChangeMs(tokenbus::nowMs());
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
        int timeout = kFallbackPollMs;
        if (next > 0) timeout = static_cast<int>(std::clamp<std::int64_t>(next - tokenbus::nowMs() + 1, 1, kFallbackPollMs));
        busChanged = watcher_->wait(timeout) == tokenbus::BusWatcher::Wake::Changed;
    }
}

CK_RV SlotEvents::wait(bool dontBlock, CK_SLOT_ID &slot, const std::function<CK_RV()> &injectedFailure) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_ || !started_) return CKR_CRYPTOKI_NOT_INITIALIZED;
        const std::uint64_t seen = busChanges_;
        // The bus has a lock of its own: never taken under ours.
        lock.unlock();
        const CK_RV failure = injectedFailure();
        lock.lock();
        if (failure != CKR_OK) return failure;
        if (stopping_) return CKR_CRYPTOKI_NOT_INITIALIZED;
        for (const auto &[s, p] : latest_) {
            auto it = reported_.find(s);
            const Presence told = it == reported_.end() ? Presence{} : it->second;
            if (told != p) {
                reported_[s] = p;
                slot = s;
                return CKR_OK;
            }
        }
        if (dontBlock) return CKR_NO_EVENT;
        // A bus change seen while the failure was looked up counts as a wake.
        if (busChanges_ == seen) changed_.wait(lock);
    }
}

}  // namespace vlp11
