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

enum class PinCheck { Ok, Incorrect, Locked };

// The Cryptoki answer to a PIN check.
CK_RV pinCheckResult(PinCheck check);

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
    explicit TokenMemory(tokenbus::Database &db) : db_(db) {}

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
    // is not read. A null PIN of length 0 is the empty PIN, here and in setPin.
    PinCheck checkPin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *pin, CK_ULONG len);
    void setPin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *pin, CK_ULONG len, bool changed);

    // Wipes objects and profiles, sets the PINs, writes the profiles and ends every session.
    void format(const std::string &serial, const NewPins &pins, const std::vector<NewProfile> &profiles);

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
    tokenbus::Database &db_;
};

}  // namespace vlp11
