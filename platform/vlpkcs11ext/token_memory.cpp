#include "platform/vlpkcs11ext/token_memory.h"

#include "platform/tokenbus/pin_hash.h"

namespace vlp11 {

using tokenbus::Connection;
using tokenbus::Statement;
using tokenbus::Transaction;

namespace {

constexpr const char *kRecordQuery =
    "SELECT serial, slot, label, plugged, back_at_ms, generation, epoch, model_supported,"
    " user_retries_max, user_retries_left, so_retries_max, so_retries_left, user_pin_changed, so_pin_changed,"
    " min_user_pin, min_so_pin, fw_check, fw_verdict, fw_verdict_at_ms, vk_params, vk_value FROM tokens ";

TokenRecord readRecord(Statement &st) {
    TokenRecord r;
    r.serial = st.text(0);
    r.slot = static_cast<CK_SLOT_ID>(st.integer(1));
    r.label = st.text(2);
    r.plugged = st.integer(3) != 0;
    r.backAtMs = st.integer(4);
    r.generation = st.integer(5);
    r.epoch = st.integer(6);
    r.supportedModel = st.integer(7) != 0;
    r.userRetriesMax = static_cast<long>(st.integer(8));
    r.userRetriesLeft = static_cast<long>(st.integer(9));
    r.soRetriesMax = static_cast<long>(st.integer(10));
    r.soRetriesLeft = static_cast<long>(st.integer(11));
    r.userPinChanged = st.integer(12) != 0;
    r.soPinChanged = st.integer(13) != 0;
    r.minUserPin = static_cast<long>(st.integer(14));
    r.minSoPin = static_cast<long>(st.integer(15));
    r.firmwareCheck = tokenbus::firmwareCheckFromName(st.text(16)).value_or(tokenbus::FirmwareCheck::Pass);
    r.firmwareVerdict = static_cast<long>(st.integer(17));
    r.firmwareVerdictAtMs = st.integer(18);
    r.verificationKeyParams = st.blob(19);
    r.verificationKeyValue = st.blob(20);
    return r;
}

const char *pinColumn(CK_USER_TYPE who) { return who == CKU_SO ? "so" : "user"; }

std::string hashOf(const Bytes &pin) { return tokenbus::hashPin(pin.data(), pin.size()); }

std::vector<StoredObject> objectsOn(Connection &db, const std::string &serial) {
    std::vector<StoredObject> out;
    Statement st(db, "SELECT handle, attrs FROM objects WHERE serial = ? ORDER BY handle");
    st.bind(1, serial);
    while (st.step()) {
        Bytes blob = st.blob(1);
        out.emplace_back(static_cast<CK_OBJECT_HANDLE>(st.integer(0)), Attributes::deserialise(blob));
        wipe(blob);
    }
    return out;
}

std::optional<Attributes> objectOn(Connection &db, const std::string &serial, CK_OBJECT_HANDLE handle) {
    Statement st(db, "SELECT attrs FROM objects WHERE serial = ? AND handle = ?");
    st.bind(1, serial).bind(2, static_cast<std::int64_t>(handle));
    if (!st.step()) return std::nullopt;
    Bytes blob = st.blob(0);
    Attributes attrs = Attributes::deserialise(blob);
    wipe(blob);
    return attrs;
}

CK_OBJECT_HANDLE insertObject(Connection &db, const std::string &serial, const Attributes &attrs) {
    Bytes blob = attrs.serialise();
    Statement(db, "INSERT INTO objects(serial, attrs) VALUES(?, ?)").bind(1, serial).bind(2, blob).run();
    wipe(blob);
    return static_cast<CK_OBJECT_HANDLE>(db.lastInsertId());
}

struct PinState {
    std::string stored;
    std::int64_t left = 0, max = 0;
    long shortest = 0;  // the token's ulMinPinLen
    std::int64_t epoch = 0;

    bool locked() const { return left <= 0; }
};

PinState readPinState(Connection &db, const std::string &serial, const std::string &col) {
    Statement st(db, "SELECT " + col + "_pin, " + col + "_retries_left, " + col +
                         "_retries_max, MIN(min_user_pin, min_so_pin), epoch FROM tokens WHERE serial = ?");
    st.bind(1, serial);
    if (!st.step()) throw tokenbus::BusError("token vanished");
    return {st.text(0), st.integer(1), st.integer(2), static_cast<long>(st.integer(3)), st.integer(4)};
}

std::int64_t epochOn(Connection &db, const std::string &serial) {
    Statement st(db, "SELECT epoch FROM tokens WHERE serial = ?");
    st.bind(1, serial);
    if (!st.step()) throw tokenbus::BusError("token vanished");
    return st.integer(0);
}

// The state as it stands now, whatever snapshot the thread's read scope holds.
PinState latestPinState(tokenbus::Database &db, const std::string &serial, const std::string &col) {
    Connection c(db, Connection::OwnConnection{});
    return readPinState(c, serial, col);
}

void writeFormat(Connection &tx, const std::string &serial, const NewPins &pins, const std::string &soPin,
                 const std::string &userPin, const std::vector<NewProfile> &profiles,
                 const std::vector<std::pair<std::string, std::string>> &profilePins) {
    Statement(tx, "DELETE FROM objects WHERE serial = ?").bind(1, serial).run();
    Statement(tx, "DELETE FROM profiles WHERE serial = ?").bind(1, serial).run();
    Statement up(tx,
                 "UPDATE tokens SET so_pin = ?, user_pin = ?, so_retries_max = ?, so_retries_left = ?,"
                 " user_retries_max = ?, user_retries_left = ?, so_pin_changed = 0, user_pin_changed = 0,"
                 " min_so_pin = ?, min_user_pin = ?, pin_policy = ?, label = ?, storage = NULL, epoch = epoch + 1"
                 " WHERE serial = ?");
    up.bind(1, soPin)
        .bind(2, userPin)
        .bind(3, pins.soRetries)
        .bind(4, pins.soRetries)
        .bind(5, pins.userRetries)
        .bind(6, pins.userRetries)
        .bind(7, pins.minSoPin)
        .bind(8, pins.minUserPin)
        .bind(9, pins.pinPolicy)
        .bind(10, pins.label)
        .bind(11, serial)
        .run();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const NewProfile &p = profiles[i];
        Statement ins(tx, "INSERT INTO profiles(serial, number, pin, puk, pin_retries, puk_retries) VALUES(?,?,?,?,?,?)");
        ins.bind(1, serial)
            .bind(2, p.number)
            .bind(3, profilePins[i].first)
            .bind(4, profilePins[i].second)
            .bind(5, p.pinRetries)
            .bind(6, p.pukRetries)
            .run();
    }
}

}  // namespace

CK_RV pinCheckResult(PinCheck check) {
    switch (check) {
    case PinCheck::Ok: return CKR_OK;
    case PinCheck::Incorrect: return CKR_PIN_INCORRECT;
    case PinCheck::Locked: return CKR_PIN_LOCKED;
    case PinCheck::TokenChanged: return CKR_SESSION_CLOSED;  // the session ended while the call ran
    case PinCheck::Refused: return CKR_GENERAL_ERROR;
    }
    return CKR_GENERAL_ERROR;
}

// A PIN offered to the token, and the incarnation the caller's session knows (none for slot-level calls).
struct TokenMemory::PinTry {
    CK_USER_TYPE who;
    const CK_UTF8CHAR *pin;
    CK_ULONG len;
    std::optional<std::int64_t> epoch;
};

// What a right PIN lets through, written in the transaction of its verdict.
struct TokenMemory::Change {
    std::function<void(Connection &)> write;  // none: a login, which changes nothing but the counter
    bool lockedAllows = false;                // a locked PIN lets it through with no PIN (a format of a locked token)
    bool announce = false;                    // presence changes: the watchers must look
    Admission admit;                          // none: whatever the PIN lets through goes
    std::int64_t *epochAfter = nullptr;       // receives the incarnation the write leaves
};

std::optional<TokenRecord> TokenMemory::bySlot(CK_SLOT_ID slot) {
    // Every call looks its token up: the query's text is built once.
    static const std::string query = std::string(kRecordQuery) + "WHERE slot = ?";
    if (!db_) return std::nullopt;
    return tokenbus::firstRow(*db_, query, static_cast<std::int64_t>(slot), readRecord);
}

std::optional<TokenRecord> TokenMemory::bySerial(const std::string &serial) {
    static const std::string query = std::string(kRecordQuery) + "WHERE serial = ?";
    if (!db_) return std::nullopt;
    return tokenbus::firstRow(*db_, query, serial, readRecord);
}

long TokenMemory::profilesCount(const std::string &serial) {
    return static_cast<long>(
        tokenbus::firstRow(*db_, "SELECT COUNT(*) FROM profiles WHERE serial = ?", serial,
                           [](Statement &st) { return st.integer(0); })
            .value_or(0));
}

std::vector<TokenRecord> TokenMemory::all() {
    if (!db_) return {};
    Connection c(*db_);
    std::vector<TokenRecord> out;
    Statement st(c, std::string(kRecordQuery) + "ORDER BY slot");
    while (st.step()) out.push_back(readRecord(st));
    return out;
}

PinCheck TokenMemory::decide(const std::string &serial, const PinTry &attempt, const Change &change) {
    const std::string col = pinColumn(attempt.who);
    PinState seen;
    {
        Connection c(*db_);  // the call's snapshot: every verdict below rests on a later read
        seen = readPinState(c, serial, col);
    }
    if (seen.locked()) seen = latestPinState(*db_, serial, col);  // a new PIN may have been set since
    // The PIN is hashed with no lock held; meanwhile other threads and
    // processes may decide tries of their own, set a PIN, format or take the
    // token away. So the verdict, and what it lets through, rests on the
    // state as it stands in the transaction that writes it, never on the
    // state read before: anything else found there is decided afresh.
    for (;;) {
        if (attempt.epoch && seen.epoch != *attempt.epoch) return PinCheck::TokenChanged;
        const bool locked = seen.locked();
        // A locked PIN says so first, whatever the length: the answer must
        // not tell a guesser that tries remain.
        if (locked && !change.lockedAllows) return PinCheck::Locked;
        // No PIN the token could hold has this length: refused before a byte
        // of it is read (the length may be anything a caller passes), at no cost.
        if (!locked && !pinLengthOk(attempt.len, seen.shortest)) return PinCheck::Incorrect;
        const bool ok = !locked && tokenbus::pinMatches(seen.stored, attempt.pin, attempt.len);
        if (ok && !change.write && seen.left == seen.max) {
            // A right PIN with the counter still full changes nothing, so a
            // login takes no write lock: token operations log in again and
            // again, and each write transaction queues behind every writer of
            // every process. A read waits for no writer.
            const PinState now = latestPinState(*db_, serial, col);
            if (now.stored == seen.stored && now.left == now.max && now.epoch == seen.epoch)
                return !change.admit || change.admit() ? PinCheck::Ok : PinCheck::Refused;
        }
        Transaction tx(*db_);
        const PinState now = readPinState(tx, serial, col);
        if (now.stored != seen.stored || now.locked() != locked || now.epoch != seen.epoch) {
            seen = now;
            continue;
        }
        // Let through (a locked PIN gets this far only where that allows the
        // change) but turned away by the caller, the verdict changes nothing:
        // a call that does not take effect refills no counter.
        if ((ok || locked) && change.admit && !change.admit()) return PinCheck::Refused;
        if (!locked) {
            const std::int64_t left = ok ? now.max : now.left - 1;
            Statement(tx, "UPDATE tokens SET " + col + "_retries_left = ? WHERE serial = ?").bind(1, left).bind(2, serial).run();
            if (!ok) {
                tx.commitUnannounced();
                return left == 0 ? PinCheck::Locked : PinCheck::Incorrect;
            }
        }
        if (change.write) change.write(tx);
        if (change.epochAfter) *change.epochAfter = epochOn(tx, serial);
        if (change.announce)
            tx.commit();
        else
            tx.commitUnannounced();
        return PinCheck::Ok;
    }
}

PinCheck TokenMemory::checkPin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *pin, CK_ULONG len,
                               std::optional<std::int64_t> epoch, const Admission &admit) {
    Change change;
    change.admit = admit;
    return decide(serial, {who, pin, len, epoch}, change);
}

PinCheck TokenMemory::changePin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *oldPin,
                                CK_ULONG oldLen, const CK_UTF8CHAR *newPin, CK_ULONG newLen, std::int64_t epoch) {
    const std::string col = pinColumn(who);
    const std::string hash = tokenbus::hashPin(newPin, newLen);  // hashing takes a while: before the transaction
    Change change;
    change.write = [&](Connection &tx) {
        Statement(tx, "UPDATE tokens SET " + col + "_pin = ?, " + col + "_retries_left = " + col + "_retries_max, " +
                          col + "_pin_changed = 1 WHERE serial = ?")
            .bind(1, hash)
            .bind(2, serial)
            .run();
    };
    return decide(serial, {who, oldPin, oldLen, epoch}, change);
}

bool TokenMemory::initUserPin(const std::string &serial, const CK_UTF8CHAR *pin, CK_ULONG len, std::int64_t epoch) {
    const std::string hash = tokenbus::hashPin(pin, len);
    Transaction tx(*db_);
    Statement(tx,
              "UPDATE tokens SET user_pin = ?, user_retries_left = user_retries_max, user_pin_changed = 1"
              " WHERE serial = ? AND epoch = ?")
        .bind(1, hash)
        .bind(2, serial)
        .bind(3, epoch)
        .run();
    if (tx.changes() == 0) return false;
    tx.commitUnannounced();
    return true;
}

PinCheck TokenMemory::format(const std::string &serial, const CK_UTF8CHAR *adminPin, CK_ULONG adminLen,
                             bool lockedAllows, const NewPins &pins, const std::vector<NewProfile> &profiles,
                             std::int64_t &epochAfter) {
    // Hashing takes a while: done before the transaction.
    const std::string soPin = hashOf(pins.soPin), userPin = hashOf(pins.userPin);
    std::vector<std::pair<std::string, std::string>> profilePins;
    for (const auto &p : profiles) profilePins.emplace_back(hashOf(p.pin), hashOf(p.puk));
    Change change;
    change.lockedAllows = lockedAllows;
    change.write = [&](Connection &tx) { writeFormat(tx, serial, pins, soPin, userPin, profiles, profilePins); };
    change.epochAfter = &epochAfter;
    return decide(serial, {CKU_SO, adminPin, adminLen, std::nullopt}, change);
}

PinCheck TokenMemory::restart(const std::string &serial, const CK_UTF8CHAR *adminPin, CK_ULONG adminLen,
                              std::int64_t &epochAfter) {
    Change change;
    change.write = [&](Connection &tx) { tokenbus::restartTokenIn(tx, serial); };
    change.announce = true;
    change.epochAfter = &epochAfter;
    return decide(serial, {CKU_SO, adminPin, adminLen, std::nullopt}, change);
}

std::vector<StoredObject> TokenMemory::objects(const std::string &serial) {
    Connection c(*db_);
    return objectsOn(c, serial);
}

std::optional<Attributes> TokenMemory::object(const std::string &serial, CK_OBJECT_HANDLE handle) {
    Connection c(*db_);
    return objectOn(c, serial, handle);
}

CK_OBJECT_HANDLE TokenMemory::createObject(const std::string &serial, const Attributes &attrs) {
    return createObjects(serial, {&attrs}).front();
}

std::vector<CK_OBJECT_HANDLE> TokenMemory::createObjects(const std::string &serial,
                                                         const std::vector<const Attributes *> &objects) {
    Transaction tx(*db_);
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const Attributes *attrs : objects) handles.push_back(insertObject(tx, serial, *attrs));
    tx.commitUnannounced();
    return handles;
}

bool TokenMemory::destroyObject(const std::string &serial, CK_OBJECT_HANDLE handle) {
    Transaction tx(*db_);
    Statement(tx, "DELETE FROM objects WHERE serial = ? AND handle = ?").bind(1, serial).bind(2, static_cast<std::int64_t>(handle)).run();
    const bool destroyed = tx.changes() > 0;
    tx.commitUnannounced();
    return destroyed;
}

CK_RV TokenMemory::changeObject(const std::string &serial, CK_OBJECT_HANDLE handle,
                                const std::function<CK_RV(Attributes &)> &change) {
    Transaction tx(*db_);
    std::optional<Attributes> attrs = objectOn(tx, serial, handle);
    if (!attrs) return CKR_OBJECT_HANDLE_INVALID;
    if (CK_RV rv = change(*attrs)) return rv;
    Bytes blob = attrs->serialise();
    Statement(tx, "UPDATE objects SET attrs = ? WHERE serial = ? AND handle = ?")
        .bind(1, blob)
        .bind(2, serial)
        .bind(3, static_cast<std::int64_t>(handle))
        .run();
    wipe(blob);
    tx.commitUnannounced();
    return CKR_OK;
}

std::vector<CK_OBJECT_HANDLE> TokenMemory::replaceTrustedRoots(const std::string &serial, const std::vector<Attributes> &roots,
                                                               const Bytes &storageSettings) {
    Transaction tx(*db_);
    Attributes trusted;
    trusted.setUlong(CKA_CLASS, CKO_CERTIFICATE);
    trusted.setBool(CKA_VL_TRUSTED_STORAGE, true);
    for (const auto &[handle, attrs] : objectsOn(tx, serial))
        if (attrs.matches(trusted))
            Statement(tx, "DELETE FROM objects WHERE handle = ?").bind(1, static_cast<std::int64_t>(handle)).run();
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const auto &r : roots) handles.push_back(insertObject(tx, serial, r));
    Statement(tx, "UPDATE tokens SET storage = ? WHERE serial = ?").bind(1, storageSettings).bind(2, serial).run();
    tx.commitUnannounced();
    return handles;
}

void TokenMemory::recordFirmwareWrite(const std::string &serial, bool verified) {
    Transaction tx(*db_);
    Statement(tx,
              "UPDATE tokens SET fw_pending = fw_pending + 1, fw_pending_ok = (fw_pending_ok AND ?) WHERE serial = ?")
        .bind(1, verified ? 1 : 0)
        .bind(2, serial)
        .run();
    tx.commitUnannounced();
}

}  // namespace vlp11
