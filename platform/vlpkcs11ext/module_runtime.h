// The module's state between C_Initialize and C_Finalize: the bus, the
// sessions of this process, who is logged in to which token, session
// objects and the slot-event watcher.
//
// Locking: `Runtime::mutex` guards the maps below. It is held for
// bookkeeping, and by a login from the admission of its PIN's verdict until
// the login is recorded, through the commit of that verdict: a commit waits
// for no one, its transaction holding the bus's write lock already. So
// `mutex` may be taken under the bus's write lock, never the write lock
// under `mutex`. Each session's own mutex is held for a whole call on that
// session; the bus database lends each call a connection of its own and
// holds its write lock only for one short transaction, so calls on different
// tokens overlap. C_WaitForSlotEvent uses only the watcher's lock, so it
// never blocks the rest of the module.
#pragma once

#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/attributes.h"
#include "platform/vlpkcs11ext/gost_crypto.h"
#include "platform/vlpkcs11ext/slot_events.h"
#include "platform/vlpkcs11ext/token_memory.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vlp11 {

// Handles of objects that live only in this process's memory.
constexpr CK_OBJECT_HANDLE kSessionObjectBase = 0x40000000UL;
// Handles of the hardware-feature objects every token shows: base + slot * 2 + n.
constexpr CK_OBJECT_HANDLE kFeatureObjectBase = 0x7F000000UL;

struct FindState {
    std::vector<CK_OBJECT_HANDLE> handles;
    std::size_t next = 0;
};

struct KeyOperation {
    CK_MECHANISM_TYPE mechanism;
    Attributes key;
};

struct Session {
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slot = 0;
    std::string serial;
    bool readWrite = false;
    std::int64_t epoch = 0;
    std::mutex mutex;  // one call at a time on a session
    std::optional<FindState> find;
    std::optional<KeyOperation> sign, verify;
    std::unique_ptr<Digest> digest;
    bool digestInParts = false;  // C_DigestUpdate began it: C_DigestFinal, not C_Digest, ends it
};

struct Login {
    CK_USER_TYPE who;
    std::int64_t epoch;
};

struct SessionObject {
    CK_SESSION_HANDLE owner;
    std::string serial;
    Attributes attrs;
};

class Runtime {
public:
    // Without a bus (none where VLTOKEN_BUS names) the runtime has no slot,
    // as a module without a reader: every lookup of a token finds none.
    explicit Runtime(std::unique_ptr<tokenbus::Bus> bus);
    ~Runtime();

    bool hasBus() const { return bus_ != nullptr; }
    tokenbus::Bus &bus() { return *bus_; }  // with a token in hand, there is a bus
    // The call's reads of the bus together (tokenbus::ReadScope), where there is one.
    std::optional<tokenbus::ReadScope> readTogether();
    TokenMemory &memory() { return memory_; }
    GostCrypto &crypto() { return crypto_; }
    SlotEvents &events() { return events_; }

    std::mutex mutex;
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> sessions;
    std::map<std::string, Login> logins;                 // by token serial
    std::map<CK_OBJECT_HANDLE, SessionObject> sessionObjects;
    CK_SESSION_HANDLE nextSession = 1;
    CK_OBJECT_HANDLE nextSessionObject = kSessionObjectBase;

    // Under `mutex`: forget a session and its objects; the token's login ends with its last session.
    void dropSessionLocked(CK_SESSION_HANDLE handle);
    // Under `mutex`: every session of the token goes (format, restart, removal).
    void dropTokenSessionsLocked(const std::string &serial);
    // Under `mutex`: the token's sessions opened on an incarnation before
    // `epoch`, and a login made on one.
    void dropSessionsBeforeLocked(const std::string &serial, std::int64_t epoch);
    // The user type logged in to the token at this epoch, if any (under `mutex`).
    std::optional<CK_USER_TYPE> loginLocked(const std::string &serial, std::int64_t epoch);
    // Under `mutex`: the application's private session objects on the token go (a logout).
    void dropPrivateSessionObjectsLocked(const std::string &serial);

    // In a process forked from the one that started this runtime, while no
    // thread was inside the module: lets go of the bus (its SQLite
    // connections and descriptors) without taking a lock of the runtime's or
    // waiting for its threads, which stayed in the parent. The runtime is
    // never used or destroyed afterwards.
    void abandonInChild();

    // The PIN tries of one token are decided one at a time in this process,
    // as the one device its library talks to decides them: held, without
    // `mutex`, while a PIN is checked and while what its verdict allows (a
    // login, a new PIN) is done.
    std::unique_lock<std::mutex> decidePinsOf(const std::string &serial);

private:
    std::map<std::string, std::mutex> pinDecisions_;  // by token serial, under `mutex`
    std::unique_ptr<tokenbus::Bus> bus_;
    TokenMemory memory_;
    GostCrypto crypto_;
    SlotEvents events_;
};

// A runtime over the bus, or over none. Whoever lets go of it last ends its
// slot-event thread (outside the fork gate, which that thread may be waiting
// at) and then closes the bus inside the gate. Until it is closed, a child
// forked from this process reaches it (abandonInheritedRuntime), whatever
// the parent was doing with it at the fork.
std::shared_ptr<Runtime> makeRuntime(std::unique_ptr<tokenbus::Bus> bus);

// The runtime this process started, or null before C_Initialize, after
// C_Finalize, and in a child forked from the process that started it.
std::shared_ptr<Runtime> currentRuntime();
CK_RV startRuntime(std::shared_ptr<Runtime> runtime);  // CKR_CRYPTOKI_ALREADY_INITIALIZED when one runs
std::shared_ptr<Runtime> stopRuntime();                 // takes it away; null when none ran
// In a child: every runtime of the parent's not yet closed (running,
// stopping, or one that lost a race to start) lets go of the bus
// (abandonInChild), to be kept, never destroyed. Nothing otherwise.
void abandonInheritedRuntime();

// Everything a call on a session needs, with the session's mutex held.
struct SessionCall {
    std::shared_ptr<Runtime> rt;
    std::optional<tokenbus::ReadScope> reads;  // the call's reads of the bus, together
    std::shared_ptr<Session> session;
    std::unique_lock<std::mutex> lock;
    TokenRecord token;
    std::optional<CK_USER_TYPE> login;

    bool userLoggedIn() const { return login && *login == CKU_USER; }
    bool soLoggedIn() const { return login && *login == CKU_SO; }
};

// Looks the session up and checks that its token is still the one it was
// opened on; a session whose token left or was formatted is closed here.
CK_RV beginSessionCall(CK_SESSION_HANDLE handle, SessionCall &call);

// The present token in a slot, for slot-level calls.
CK_RV presentToken(Runtime &rt, CK_SLOT_ID slot, TokenRecord &out);

// An injected failure for this call, or CKR_OK (see `vltoken fail`).
CK_RV injectedFailure(Runtime &rt, const std::string &serial, const char *function, long mode = -1);

}  // namespace vlp11
