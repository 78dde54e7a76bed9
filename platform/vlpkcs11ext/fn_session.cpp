// Sessions, login and PINs. A login belongs to the token (in this process):
// every session on the token shares it, and it ends with the last session,
// a logout, or the token leaving or being formatted.
#include "platform/vlpkcs11ext/functions.h"
#include "platform/vlpkcs11ext/module_runtime.h"

#include <cstring>

namespace vlp11 {

namespace {

// A context-specific login authorises the private-key operation the session
// has begun: the user presents the PIN again. It changes no one's login.
CK_RV loginForOperation(SessionCall &call, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    if (!call.session->sign) return CKR_OPERATION_NOT_INITIALIZED;
    if (!call.userLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    const auto deciding = call.rt->decidePinsOf(call.token.serial);
    return pinCheckResult(call.rt->memory().checkPin(call.token.serial, CKU_USER, pin, len, call.session->epoch));
}

// Under `mutex`: whether the token has a read-only session, which an officer's login may not meet.
bool readOnlySessionOnLocked(const Runtime &rt, const std::string &serial) {
    for (const auto &s : rt.sessions)
        if (s.second->serial == serial && !s.second->readWrite) return true;
    return false;
}

// Under `mutex`: why `who` may not log in through the call's session as the
// sessions stand, or CKR_OK.
CK_RV loginRefusalLocked(SessionCall &call, CK_SESSION_HANDLE h, CK_USER_TYPE who) {
    if (!call.rt->sessions.count(h)) return CKR_SESSION_CLOSED;
    if (auto now = call.rt->loginLocked(call.token.serial, call.token.epoch))
        return *now == who ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (who == CKU_SO && readOnlySessionOnLocked(*call.rt, call.token.serial)) return CKR_SESSION_READ_ONLY_EXISTS;
    return CKR_OK;
}

}  // namespace

CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!out) return CKR_ARGUMENTS_BAD;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    const auto reads = rt->readTogether();
    TokenRecord t;
    if (CK_RV rv = presentToken(*rt, slot, t)) return rv;
    if (CK_RV rv = injectedFailure(*rt, t.serial, "C_OpenSession")) return rv;
    std::lock_guard<std::mutex> lock(rt->mutex);
    const bool rw = (flags & CKF_RW_SESSION) != 0;
    auto login = rt->loginLocked(t.serial, t.epoch);
    if (!rw && login == CKU_SO) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    // Sessions opened on an earlier incarnation of the token are gone. The
    // record was read before the lock, so a session another thread opened
    // after a format since then is newer, not stale: only older ones go.
    rt->dropSessionsBeforeLocked(t.serial, t.epoch);
    auto session = std::make_shared<Session>();
    session->handle = rt->nextSession++;
    session->slot = slot;
    session->serial = t.serial;
    session->readWrite = rw;
    session->epoch = t.epoch;
    rt->sessions[session->handle] = session;
    *out = session->handle;
    return CKR_OK;
}

CK_RV closeSession(CK_SESSION_HANDLE h) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(rt->mutex);
        auto it = rt->sessions.find(h);
        if (it == rt->sessions.end()) return CKR_SESSION_HANDLE_INVALID;
        session = it->second;
    }
    // Wait for a call still running on the session, then forget it.
    std::lock_guard<std::mutex> sessionLock(session->mutex);
    std::lock_guard<std::mutex> lock(rt->mutex);
    if (!rt->sessions.count(h)) return CKR_SESSION_HANDLE_INVALID;
    rt->dropSessionLocked(h);
    return CKR_OK;
}

CK_RV closeAllSessions(CK_SLOT_ID slot) {
    auto rt = currentRuntime();
    if (!rt) return CKR_CRYPTOKI_NOT_INITIALIZED;
    auto t = rt->memory().bySlot(slot);
    if (!t) return CKR_SLOT_ID_INVALID;
    std::lock_guard<std::mutex> lock(rt->mutex);
    rt->dropTokenSessionsLocked(t->serial);
    return CKR_OK;
}

CK_RV getSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    info->slotID = call.session->slot;
    info->flags = CKF_SERIAL_SESSION | (call.session->readWrite ? CKF_RW_SESSION : 0);
    if (call.soLoggedIn()) info->state = CKS_RW_SO_FUNCTIONS;
    else if (call.userLoggedIn()) info->state = call.session->readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    else info->state = call.session->readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    return CKR_OK;
}

CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE who, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!pin && len) return CKR_ARGUMENTS_BAD;
    if (who == CKU_CONTEXT_SPECIFIC) return loginForOperation(call, pin, len);
    if (who != CKU_USER && who != CKU_SO) return CKR_USER_TYPE_INVALID;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_Login")) return rv;
    // A login offered while another is decided waits for its verdict: after
    // a right PIN it finds the role logged in and costs no try.
    const auto deciding = call.rt->decidePinsOf(call.token.serial);
    {
        std::lock_guard<std::mutex> lock(call.rt->mutex);
        if (CK_RV rv = loginRefusalLocked(call, h, who)) return rv;
    }
    // The PIN is decided on the token as the session knows it (a format or
    // a removal meanwhile ends the session), with `mutex` free: sessions may
    // close or open meanwhile. So a right PIN counts only if what it was
    // decided for still stands, checked under `mutex` before the verdict
    // refills the counter and held until the login is recorded: a login
    // refused for the sessions leaves the token as it was, and once
    // C_CloseAllSessions has returned no login decided before it is left
    // behind. (`mutex` then spans the refill's commit, which waits for no
    // one: the transaction holds the write lock already.)
    std::unique_lock<std::mutex> bookkeeping;
    CK_RV refusal = CKR_OK;
    const auto admit = [&] {
        bookkeeping = std::unique_lock<std::mutex>(call.rt->mutex);
        refusal = loginRefusalLocked(call, h, who);
        return refusal == CKR_OK;
    };
    const PinCheck verdict = call.rt->memory().checkPin(call.token.serial, who, pin, len, call.session->epoch, admit);
    if (verdict == PinCheck::Refused) return refusal;
    if (CK_RV rv = pinCheckResult(verdict)) return rv;
    call.rt->logins[call.token.serial] = Login{who, call.token.epoch};
    return CKR_OK;
}

CK_RV logout(CK_SESSION_HANDLE h) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (CK_RV rv = injectedFailure(*call.rt, call.token.serial, "C_Logout")) return rv;
    if (!call.login) return CKR_USER_NOT_LOGGED_IN;
    std::lock_guard<std::mutex> lock(call.rt->mutex);
    call.rt->logins.erase(call.token.serial);
    // Their handles stay invalid: the next login does not bring them back.
    call.rt->dropPrivateSessionObjectsLocked(call.token.serial);
    return CKR_OK;
}

CK_RV initPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if (!pin && len) return CKR_ARGUMENTS_BAD;
    if (!call.session->readWrite) return CKR_SESSION_READ_ONLY;
    if (!call.soLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    if (!pinLengthOk(len, call.token.minUserPin)) return CKR_PIN_LEN_RANGE;
    // Written only on the incarnation the officer logged in to: never over a format made meanwhile.
    return call.rt->memory().initUserPin(call.token.serial, pin, len, call.session->epoch) ? CKR_OK : CKR_SESSION_CLOSED;
}

CK_RV setPin(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
    SessionCall call;
    if (CK_RV rv = beginSessionCall(h, call)) return rv;
    if ((!oldPin && oldLen) || (!newPin && newLen)) return CKR_ARGUMENTS_BAD;
    if (!call.session->readWrite) return CKR_SESSION_READ_ONLY;
    const CK_USER_TYPE who = call.soLoggedIn() ? CKU_SO : CKU_USER;
    if (!pinLengthOk(newLen, who == CKU_SO ? call.token.minSoPin : call.token.minUserPin)) return CKR_PIN_LEN_RANGE;
    const auto deciding = call.rt->decidePinsOf(call.token.serial);
    return pinCheckResult(
        call.rt->memory().changePin(call.token.serial, who, oldPin, oldLen, newPin, newLen, call.session->epoch));
}

}  // namespace vlp11
