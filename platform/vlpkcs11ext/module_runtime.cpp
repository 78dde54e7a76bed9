#include "platform/vlpkcs11ext/module_runtime.h"

namespace vlp11 {

namespace {

std::mutex gRuntimeMutex;
std::shared_ptr<Runtime> gRuntime;

}  // namespace

Runtime::Runtime(std::unique_ptr<tokenbus::Bus> bus)
    : bus_(std::move(bus)), memory_(bus_->database()), events_(*bus_) {}

Runtime::~Runtime() { events_.stop(); }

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

std::shared_ptr<Runtime> currentRuntime() {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    return gRuntime;
}

CK_RV startRuntime(std::shared_ptr<Runtime> runtime) {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    if (gRuntime) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    gRuntime = std::move(runtime);
    return CKR_OK;
}

std::shared_ptr<Runtime> stopRuntime() {
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    return std::move(gRuntime);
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
    return static_cast<CK_RV>(rt.bus().takeFailure(serial, function, mode));
}

}  // namespace vlp11
