#include "platform/vlpkcs11ext/module_runtime.h"

#include "platform/vlpkcs11ext/fork_gate.h"

#include <unistd.h>

#include <algorithm>

namespace vlp11 {

namespace {

// Runtimes a parent process started: their threads and locks are the
// parent's, so they are never destroyed here. Never destroyed itself, so
// that what it holds stays reachable to the end.
std::vector<std::shared_ptr<Runtime>> &inheritedRuntimes() {
    static auto *const kept = new std::vector<std::shared_ptr<Runtime>>;
    return *kept;
}

// Every runtime not yet closed, with the process that made it. A runtime
// leaves as its bus is closed, inside the fork gate, where no fork finds it
// half done: so a child finds every connection of its parent's here,
// whatever the parent was doing at the fork. Under gRuntimeMutex; never
// destroyed.
struct OpenRuntime {
    Runtime *runtime;
    pid_t maker;
};
std::vector<OpenRuntime> &openRuntimes() {
    static auto *const open = new std::vector<OpenRuntime>;
    return *open;
}

// The runtime and the process that started it.
struct RuntimeSlot {
    std::shared_ptr<Runtime> runtime;
    pid_t owner = 0;

    bool ours() const { return owner == ::getpid(); }

    // At the end of a child that never started a module of its own, the
    // parent's runtime is kept as it is: ending it would wait for threads
    // the child does not have.
    ~RuntimeSlot() {
        if (runtime && !ours()) inheritedRuntimes().push_back(std::move(runtime));
    }
};

std::mutex gRuntimeMutex;
RuntimeSlot gRuntime;

// Under gRuntimeMutex.
void abandonInheritedLocked() {
    auto &open = openRuntimes();
    const pid_t self = ::getpid();
    for (auto it = open.begin(); it != open.end();) {
        if (it->maker == self) {
            ++it;
            continue;
        }
        it->runtime->abandonInChild();
        it = open.erase(it);
    }
    if (gRuntime.runtime && !gRuntime.ours()) inheritedRuntimes().push_back(std::move(gRuntime.runtime));
}

void forgetClosed(Runtime *closed) {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    auto &open = openRuntimes();
    auto it = std::find_if(open.begin(), open.end(), [closed](const OpenRuntime &o) { return o.runtime == closed; });
    if (it != open.end()) open.erase(it);
}

}  // namespace

Runtime::Runtime(std::unique_ptr<tokenbus::Bus> bus)
    : bus_(std::move(bus)), memory_(bus_ ? &bus_->database() : nullptr), events_(bus_.get()) {}

Runtime::~Runtime() { events_.stop(); }

std::optional<tokenbus::ReadScope> Runtime::readTogether() {
    if (!bus_) return std::nullopt;
    return std::optional<tokenbus::ReadScope>(std::in_place, bus_->database());
}

void Runtime::dropSessionLocked(CK_SESSION_HANDLE handle) {
    auto it = sessions.find(handle);
    if (it == sessions.end()) return;
    const std::string serial = it->second->serial;
    sessions.erase(it);
    for (auto o = sessionObjects.begin(); o != sessionObjects.end();)
        o = o->second.owner == handle ? sessionObjects.erase(o) : std::next(o);
    for (const auto &s : sessions)
        if (s.second->serial == serial) return;
    logins.erase(serial);
}

void Runtime::dropTokenSessionsLocked(const std::string &serial) {
    std::vector<CK_SESSION_HANDLE> doomed;
    for (const auto &s : sessions)
        if (s.second->serial == serial) doomed.push_back(s.first);
    for (auto h : doomed) dropSessionLocked(h);
    logins.erase(serial);
}

void Runtime::dropSessionsBeforeLocked(const std::string &serial, std::int64_t epoch) {
    std::vector<CK_SESSION_HANDLE> doomed;
    for (const auto &s : sessions)
        if (s.second->serial == serial && s.second->epoch < epoch) doomed.push_back(s.first);
    for (auto h : doomed) dropSessionLocked(h);
    // A session open on a later incarnation keeps dropSessionLocked from
    // ending the earlier incarnation's login.
    auto login = logins.find(serial);
    if (login != logins.end() && login->second.epoch < epoch) logins.erase(login);
}

std::optional<CK_USER_TYPE> Runtime::loginLocked(const std::string &serial, std::int64_t epoch) {
    auto it = logins.find(serial);
    if (it == logins.end()) return std::nullopt;
    if (it->second.epoch != epoch) {
        // A caller holding an older record must not end a newer login.
        if (it->second.epoch < epoch) logins.erase(it);
        return std::nullopt;
    }
    return it->second.who;
}

void Runtime::dropPrivateSessionObjectsLocked(const std::string &serial) {
    for (auto o = sessionObjects.begin(); o != sessionObjects.end();)
        o = o->second.serial == serial && o->second.attrs.flag(CKA_PRIVATE, false) ? sessionObjects.erase(o) : std::next(o);
}

std::unique_lock<std::mutex> Runtime::decidePinsOf(const std::string &serial) {
    std::mutex *decisions = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        decisions = &pinDecisions_[serial];
    }
    return std::unique_lock<std::mutex>(*decisions);
}

void Runtime::abandonInChild() {
    events_.abandonInChild();
    if (bus_) bus_->database().abandonInChild();
}

std::shared_ptr<Runtime> makeRuntime(std::unique_ptr<tokenbus::Bus> bus) {
    auto made = std::make_unique<Runtime>(std::move(bus));
    {
        std::lock_guard<std::mutex> lock(gRuntimeMutex);
        openRuntimes().push_back({made.get(), ::getpid()});
    }
    return std::shared_ptr<Runtime>(made.release(), [](Runtime *rt) {
        // The slot-event thread may be waiting at the gate: joined outside it.
        rt->events().stop();
        InsideModule inside;
        forgetClosed(rt);
        delete rt;
    });
}

std::shared_ptr<Runtime> currentRuntime() {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    return gRuntime.ours() ? gRuntime.runtime : nullptr;
}

CK_RV startRuntime(std::shared_ptr<Runtime> runtime) {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    if (gRuntime.runtime && gRuntime.ours()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    abandonInheritedLocked();
    gRuntime.runtime = std::move(runtime);
    gRuntime.owner = ::getpid();
    return CKR_OK;
}

std::shared_ptr<Runtime> stopRuntime() {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    if (!gRuntime.ours()) return nullptr;
    return std::move(gRuntime.runtime);
}

void abandonInheritedRuntime() {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    abandonInheritedLocked();
}

CK_RV beginSessionCall(CK_SESSION_HANDLE handle, SessionCall &call) {
    call.rt = currentRuntime();
    if (!call.rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(call.rt->mutex);
        auto it = call.rt->sessions.find(handle);
        if (it == call.rt->sessions.end()) return CKR_SESSION_HANDLE_INVALID;
        call.session = it->second;
    }
    call.lock = std::unique_lock<std::mutex>(call.session->mutex);
    call.reads.emplace(call.rt->bus().database());
    auto token = call.rt->memory().bySerial(call.session->serial);
    std::lock_guard<std::mutex> lock(call.rt->mutex);
    if (!call.rt->sessions.count(handle)) return CKR_SESSION_HANDLE_INVALID;  // closed meanwhile
    if (!token || !token->present(tokenbus::nowMs())) {
        call.rt->dropTokenSessionsLocked(call.session->serial);
        return CKR_SESSION_HANDLE_INVALID;
    }
    if (token->epoch != call.session->epoch) {
        // This session belongs to an earlier incarnation (opened from a
        // record read just before a format): it goes, and any as old, but
        // not the sessions opened on the token as it is now.
        call.rt->dropSessionsBeforeLocked(call.session->serial, token->epoch);
        return CKR_SESSION_HANDLE_INVALID;
    }
    call.token = *token;
    call.login = call.rt->loginLocked(token->serial, token->epoch);
    return CKR_OK;
}

CK_RV presentToken(Runtime &rt, CK_SLOT_ID slot, TokenRecord &out) {
    auto token = rt.memory().bySlot(slot);
    if (!token) return CKR_SLOT_ID_INVALID;
    if (!token->present(tokenbus::nowMs())) return CKR_TOKEN_NOT_PRESENT;
    out = *token;
    return CKR_OK;
}

CK_RV injectedFailure(Runtime &rt, const std::string &serial, const char *function, long mode) {
    if (!rt.hasBus()) return CKR_OK;  // none is set without a bus
    return static_cast<CK_RV>(rt.bus().takeFailure(serial, function, mode));
}

}  // namespace vlp11
