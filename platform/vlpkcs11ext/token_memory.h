// A token's persistent memory on the bus, as the module reads and changes it:
// its record, PIN checks with retry counters, formatting, objects and
// firmware state. Every change is one transaction, so processes that share a
// token never see half of one.
#pragma once

#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/attributes.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlp11 {

struct TokenRecord {
    std::string serial;
    CK_SLOT_ID slot = 0;
    std::string label;
    bool plugged = false;
    std::int64_t backAtMs = 0;
    std::int64_t generation = 0;  // grows when the token leaves (unplug, restart)
    std::int64_t epoch = 0;       // grows with generation and on formatting: sessions die with it
    bool supportedModel = true;
    long userRetriesMax = 0, userRetriesLeft = 0, soRetriesMax = 0, soRetriesLeft = 0;
    bool userPinChanged = false, soPinChanged = false;
    long minUserPin = 0, minSoPin = 0;
    tokenbus::FirmwareCheck firmwareCheck = tokenbus::FirmwareCheck::Pass;
    long firmwareVerdict = 1;
    std::int64_t firmwareVerdictAtMs = 0;
    Bytes verificationKeyParams, verificationKeyValue;

    bool present(std::int64_t now) const { return plugged && now >= backAtMs; }
    CK_ULONG firmwareStatus(std::int64_t now) const {
        return now >= firmwareVerdictAtMs ? static_cast<CK_ULONG>(firmwareVerdict) : VL_FIRMWARE_CHECK_RUNNING;
    }
};

// TokenChanged: the token left or was formatted since the caller's session
// was opened on it, so nothing was decided. Refused: the caller's admission
// (below) turned the call away, and the token was left as it was.
enum class PinCheck { Ok, Incorrect, Locked, TokenChanged, Refused };

// The Cryptoki answer to a PIN check (Refused: the caller answers with its own reason).
CK_RV pinCheckResult(PinCheck check);

// Asked once a PIN's verdict lets the call through, before that verdict
// changes the token (in the transaction that writes it, when one does):
// false turns the call away and leaves the token as it was. What it locks
// stays locked after the verdict is committed, for as long as the caller
// holds it.
using Admission = std::function<bool()>;

// The longest PIN or PUK a token takes.
constexpr CK_ULONG kMaxPinLen = tokenbus::kMaxPinBytes;

// Whether a PIN of `len` bytes can be one a token holds, its shortest being
// `minimum` bytes.
inline bool pinLengthOk(CK_ULONG len, long minimum) {
    return minimum >= 0 && len >= static_cast<CK_ULONG>(minimum) && len <= kMaxPinLen;
}

// PINs and PUKs are wiped from memory once the hashes are stored.
struct NewPins {
    Bytes soPin, userPin;
    long minSoPin = 0, minUserPin = 0, soRetries = 0, userRetries = 0, pinPolicy = 0;
    std::string label;
    ~NewPins() {
        wipe(soPin);
        wipe(userPin);
    }
};

struct NewProfile {
    long number;
    Bytes pin, puk;
    long pinRetries, pukRetries;
    ~NewProfile() {
        wipe(pin);
        wipe(puk);
    }
};

using StoredObject = std::pair<CK_OBJECT_HANDLE, Attributes>;

class TokenMemory {
public:
    // Null where there is no bus: then there is no token.
    explicit TokenMemory(tokenbus::Database *db) : db_(db) {}

    std::optional<TokenRecord> bySlot(CK_SLOT_ID slot);
    std::optional<TokenRecord> bySerial(const std::string &serial);
    std::vector<TokenRecord> all();
    // Read apart from the record: every call reads the record, two need this.
    long profilesCount(const std::string &serial);

    // Checks a PIN against the counter and the stored PIN as they stand at
    // the verdict, whatever other threads and processes decide meanwhile: a
    // wrong one costs a try, the try that empties the counter answers
    // Locked, as does every try after it, and a right one refills it. A
    // length outside the token's range is Incorrect at no cost, and the PIN
    // is not read. A null PIN of length 0 is the empty PIN, here and below.
    // With `epoch` (that of the caller's session) the token must still be
    // that incarnation at the verdict, else TokenChanged. With `admit`, a
    // right PIN counts only if admitted, else Refused.
    PinCheck checkPin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *pin, CK_ULONG len,
                      std::optional<std::int64_t> epoch = std::nullopt, const Admission &admit = {});

    // Each change below is decided and written in one step: the PIN that
    // authorises it is checked in the transaction that writes it, against
    // the stored PIN, counter and incarnation that the verdict rests on. So a
    // lock, a format or a new PIN that another process commits meanwhile is
    // never undone by a change checked before it.

    // C_SetPIN: `who`'s PIN from `oldPin` to `newPin`, on the session's incarnation.
    PinCheck changePin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *oldPin, CK_ULONG oldLen,
                       const CK_UTF8CHAR *newPin, CK_ULONG newLen, std::int64_t epoch);
    // C_InitPIN: the officer, logged in on the session's incarnation, sets
    // the user PIN; false when the token is no longer that incarnation.
    bool initUserPin(const std::string &serial, const CK_UTF8CHAR *pin, CK_ULONG len, std::int64_t epoch);
    // Wipes objects and profiles, sets the PINs and writes the profiles, when
    // the administrator PIN is right, or locked and `lockedAllows`. The
    // token is a new incarnation then, `epochAfter`: the caller ends the
    // sessions of earlier ones.
    PinCheck format(const std::string &serial, const CK_UTF8CHAR *adminPin, CK_ULONG adminLen, bool lockedAllows,
                    const NewPins &pins, const std::vector<NewProfile> &profiles, std::int64_t &epochAfter);
    // Restarts the token (tokenbus::restartTokenIn) when the administrator
    // PIN is right; `epochAfter` as for a format.
    PinCheck restart(const std::string &serial, const CK_UTF8CHAR *adminPin, CK_ULONG adminLen,
                     std::int64_t &epochAfter);

    std::vector<StoredObject> objects(const std::string &serial);
    std::optional<Attributes> object(const std::string &serial, CK_OBJECT_HANDLE handle);
    CK_OBJECT_HANDLE createObject(const std::string &serial, const Attributes &attrs);
    // Several objects in one transaction: all of them or, on a failure, none.
    std::vector<CK_OBJECT_HANDLE> createObjects(const std::string &serial, const std::vector<const Attributes *> &objects);
    bool destroyObject(const std::string &serial, CK_OBJECT_HANDLE handle);
    // Changes one object in one transaction: `change` edits the stored
    // attributes, which are written back only when it answers CKR_OK, so a
    // change made meanwhile by another session is neither lost nor missed by
    // its checks. CKR_OBJECT_HANDLE_INVALID when the object is gone.
    CK_RV changeObject(const std::string &serial, CK_OBJECT_HANDLE handle, const std::function<CK_RV(Attributes &)> &change);
    // Replaces the trusted storage's certificates with `roots` in one step.
    std::vector<CK_OBJECT_HANDLE> replaceTrustedRoots(const std::string &serial, const std::vector<Attributes> &roots,
                                                      const Bytes &storageSettings);

    // One firmware image written; `verified` says whether its signature held.
    void recordFirmwareWrite(const std::string &serial, bool verified);

private:
    struct PinTry;
    struct Change;
    PinCheck decide(const std::string &serial, const PinTry &attempt, const Change &change);

    tokenbus::Database *db_;
};

}  // namespace vlp11
