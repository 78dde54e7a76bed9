#include "platform/vlpkcs11ext/token_memory.h"

#include "platform/tokenbus/pin_hash.h"

namespace vlp11 {

using tokenbus::Statement;
using tokenbus::Transaction;

namespace {

constexpr const char *kRecordQuery =
    "SELECT serial, slot, label, plugged, back_at_ms, generation, epoch, model_supported,"
    " user_retries_max, user_retries_left, so_retries_max, so_retries_left, user_pin_changed, so_pin_changed,"
    " min_user_pin, min_so_pin, fw_check, fw_verdict, fw_verdict_at_ms, vk_params, vk_value,"
    " (SELECT COUNT(*) FROM profiles p WHERE p.serial = tokens.serial) FROM tokens ";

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
    r.profilesCount = static_cast<long>(st.integer(21));
    return r;
}

const char *pinColumn(CK_USER_TYPE who) { return who == CKU_SO ? "so" : "user"; }

}  // namespace

CK_RV pinCheckResult(PinCheck check) {
    switch (check) {
    case PinCheck::Ok: return CKR_OK;
    case PinCheck::Incorrect: return CKR_PIN_INCORRECT;
    case PinCheck::Locked: return CKR_PIN_LOCKED;
    }
    return CKR_GENERAL_ERROR;
}

std::optional<TokenRecord> TokenMemory::bySlot(CK_SLOT_ID slot) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    Statement st(db_, (std::string(kRecordQuery) + "WHERE slot = ?").c_str());
    st.bind(1, static_cast<std::int64_t>(slot));
    if (!st.step()) return std::nullopt;
    return readRecord(st);
}

std::optional<TokenRecord> TokenMemory::bySerial(const std::string &serial) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    Statement st(db_, (std::string(kRecordQuery) + "WHERE serial = ?").c_str());
    st.bind(1, serial);
    if (!st.step()) return std::nullopt;
    return readRecord(st);
}

std::vector<TokenRecord> TokenMemory::all() {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    std::vector<TokenRecord> out;
    Statement st(db_, (std::string(kRecordQuery) + "ORDER BY slot").c_str());
    while (st.step()) out.push_back(readRecord(st));
    return out;
}

PinCheck TokenMemory::checkPin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *pin, CK_ULONG len) {
    const std::string col = pinColumn(who);
    Transaction tx(db_);
    Statement st(db_, ("SELECT " + col + "_pin, " + col + "_retries_left, " + col + "_retries_max FROM tokens WHERE serial = ?").c_str());
    st.bind(1, serial);
    if (!st.step()) throw tokenbus::BusError("token vanished");
    const std::string stored = st.text(0);
    const std::int64_t left = st.integer(1);
    const std::int64_t max = st.integer(2);
    if (left <= 0) return PinCheck::Locked;
    const bool ok = tokenbus::pinMatches(stored, pin, len);
    const std::int64_t now = ok ? max : left - 1;
    Statement(db_, ("UPDATE tokens SET " + col + "_retries_left = ? WHERE serial = ?").c_str()).bind(1, now).bind(2, serial).run();
    tx.commit();
    if (ok) return PinCheck::Ok;
    return now == 0 ? PinCheck::Locked : PinCheck::Incorrect;
}

void TokenMemory::setPin(const std::string &serial, CK_USER_TYPE who, const CK_UTF8CHAR *pin, CK_ULONG len, bool changed) {
    const std::string col = pinColumn(who);
    Transaction tx(db_);
    Statement st(db_, ("UPDATE tokens SET " + col + "_pin = ?, " + col + "_retries_left = " + col + "_retries_max, " + col +
                       "_pin_changed = ? WHERE serial = ?")
                          .c_str());
    st.bind(1, tokenbus::hashPin(pin, len)).bind(2, changed ? 1 : 0).bind(3, serial).run();
    tx.commit();
}

void TokenMemory::format(const std::string &serial, const NewPins &pins, const std::vector<NewProfile> &profiles) {
    Transaction tx(db_);
    Statement(db_, "DELETE FROM objects WHERE serial = ?").bind(1, serial).run();
    Statement(db_, "DELETE FROM profiles WHERE serial = ?").bind(1, serial).run();
    Statement up(db_,
                 "UPDATE tokens SET so_pin = ?, user_pin = ?, so_retries_max = ?, so_retries_left = ?,"
                 " user_retries_max = ?, user_retries_left = ?, so_pin_changed = 0, user_pin_changed = 0,"
                 " min_so_pin = ?, min_user_pin = ?, pin_policy = ?, label = ?, storage = NULL, epoch = epoch + 1"
                 " WHERE serial = ?");
    up.bind(1, tokenbus::hashPin(pins.soPin.data(), pins.soPin.size()))
        .bind(2, tokenbus::hashPin(pins.userPin.data(), pins.userPin.size()))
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
    for (const auto &p : profiles) {
        Statement ins(db_, "INSERT INTO profiles(serial, number, pin, puk, pin_retries, puk_retries) VALUES(?,?,?,?,?,?)");
        ins.bind(1, serial)
            .bind(2, p.number)
            .bind(3, tokenbus::hashPin(p.pin.data(), p.pin.size()))
            .bind(4, tokenbus::hashPin(p.puk.data(), p.puk.size()))
            .bind(5, p.pinRetries)
            .bind(6, p.pukRetries)
            .run();
    }
    tx.commit();
}

std::vector<StoredObject> TokenMemory::objects(const std::string &serial) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    std::vector<StoredObject> out;
    Statement st(db_, "SELECT handle, attrs FROM objects WHERE serial = ? ORDER BY handle");
    st.bind(1, serial);
    while (st.step()) {
        Bytes blob = st.blob(1);
        out.emplace_back(static_cast<CK_OBJECT_HANDLE>(st.integer(0)), Attributes::deserialise(blob));
        wipe(blob);
    }
    return out;
}

std::optional<Attributes> TokenMemory::object(const std::string &serial, CK_OBJECT_HANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    Statement st(db_, "SELECT attrs FROM objects WHERE serial = ? AND handle = ?");
    st.bind(1, serial).bind(2, static_cast<std::int64_t>(handle));
    if (!st.step()) return std::nullopt;
    Bytes blob = st.blob(0);
    Attributes attrs = Attributes::deserialise(blob);
    wipe(blob);
    return attrs;
}

CK_OBJECT_HANDLE TokenMemory::createObject(const std::string &serial, const Attributes &attrs) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    Bytes blob = attrs.serialise();
    Statement(db_, "INSERT INTO objects(serial, attrs) VALUES(?, ?)").bind(1, serial).bind(2, blob).run();
    wipe(blob);
    return static_cast<CK_OBJECT_HANDLE>(db_.lastInsertId());
}

bool TokenMemory::destroyObject(const std::string &serial, CK_OBJECT_HANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    Statement(db_, "DELETE FROM objects WHERE serial = ? AND handle = ?").bind(1, serial).bind(2, static_cast<std::int64_t>(handle)).run();
    return db_.changes() > 0;
}

CK_RV TokenMemory::changeObject(const std::string &serial, CK_OBJECT_HANDLE handle,
                                const std::function<CK_RV(Attributes &)> &change) {
    Transaction tx(db_);
    std::optional<Attributes> attrs = object(serial, handle);
    if (!attrs) return CKR_OBJECT_HANDLE_INVALID;
    if (CK_RV rv = change(*attrs)) return rv;
    Bytes blob = attrs->serialise();
    Statement(db_, "UPDATE objects SET attrs = ? WHERE serial = ? AND handle = ?")
        .bind(1, blob)
        .bind(2, serial)
        .bind(3, static_cast<std::int64_t>(handle))
        .run();
    wipe(blob);
    tx.commit();
    return CKR_OK;
}

std::vector<CK_OBJECT_HANDLE> TokenMemory::replaceTrustedRoots(const std::string &serial, const std::vector<Attributes> &roots,
                                                               const Bytes &storageSettings) {
    Transaction tx(db_);
    Attributes trusted;
    trusted.setUlong(CKA_CLASS, CKO_CERTIFICATE);
    trusted.setBool(CKA_VL_TRUSTED_STORAGE, true);
    for (const auto &[handle, attrs] : objects(serial))
        if (attrs.matches(trusted)) destroyObject(serial, handle);
    std::vector<CK_OBJECT_HANDLE> handles;
    for (const auto &r : roots) handles.push_back(createObject(serial, r));
    Statement(db_, "UPDATE tokens SET storage = ? WHERE serial = ?").bind(1, storageSettings).bind(2, serial).run();
    tx.commit();
    return handles;
}

void TokenMemory::recordFirmwareWrite(const std::string &serial, bool verified) {
    Transaction tx(db_);
    Statement(db_,
              "UPDATE tokens SET fw_pending = fw_pending + 1, fw_pending_ok = (fw_pending_ok AND ?) WHERE serial = ?")
        .bind(1, verified ? 1 : 0)
        .bind(2, serial)
        .run();
    tx.commit();
}

}  // namespace vlp11
