/*
 * Keeps tokens, their devices and injected failures as rows of one SQLite database in a private
 * folder, so processes that open the same folder share them. Opening goes through openIn, which
 * has the folder and its files checked before it makes the Database object that the other methods
 * use. Listings and lookups are plain reads, while each change runs in a Transaction and counts
 * once committed. Methods that act on one token normalise its serial first; the helpers and
 * takeFailure compare it as given. Plugging in and restarting both lead to checkPendingFirmware,
 * which settles the verdict on a newly written image.
 */
#include "platform/tokenbus/token_bus.h"

#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/bus_folder.h"
#include "platform/tokenbus/bus_schema.h"
#include "platform/tokenbus/pin_hash.h"

#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tokenbus {

namespace {

struct CheckName {
    FirmwareCheck check;
    const char *name;
};
// The names are what the fw_check column stores, so changing one would make rows already written
// unreadable: they would fall back to Pass.
constexpr CheckName kCheckNames[] = {
    {FirmwareCheck::Pass, "pass"},   {FirmwareCheck::Fail, "fail"},       {FirmwareCheck::Verify, "verify"},
    {FirmwareCheck::Never, "never"}, {FirmwareCheck::Missing, "missing"},
};

// Reads by position, so the indexes must follow the order of kStateColumns. Adding a column means
// changing both.
TokenState readState(Statement &st) {
    TokenState t;
    t.serial = st.text(0);
    t.slot = static_cast<unsigned long>(st.integer(1));
    t.label = st.text(2);
    t.plugged = st.integer(3) != 0;
    t.backAtMs = st.integer(4);
    t.generation = st.integer(5);
    t.supportedModel = st.integer(6) != 0;
    return t;
}

// Ends in a space, so that callers can append their WHERE or ORDER BY directly.
constexpr const char *kStateColumns =
    "SELECT serial, slot, label, plugged, back_at_ms, generation, model_supported FROM tokens ";

// Goes by serial, so it changes the USB device and the reader together, along with any other
// device stored under that serial.
void setTokenDevicesPresent(Connection &db, const std::string &serial, bool present) {
    Statement(db, "UPDATE devices SET present = ? WHERE serial = ?").bind(1, present ? 1 : 0).bind(2, serial).run();
}

// Returns 0 when there is no such device, and the lowest id if several share the instance id.
std::int64_t deviceIdOf(Connection &db, const std::string &instanceId) {
    Statement st(db, "SELECT id FROM devices WHERE instance_id = ? ORDER BY id LIMIT 1");
    st.bind(1, instanceId);
    return st.step() ? st.integer(0) : 0;
}

// device.id is ignored: the database assigns the id. It has to be read from the same connection
// before another insert, since lastInsertId knows only the latest.
std::int64_t insertDevice(Connection &db, const Device &device) {
    Statement(db, "INSERT INTO devices(parent, instance_id, device_class, serial, present) VALUES(?,?,?,?,?)")
        .bind(1, device.parentId)
        .bind(2, device.instanceId)
        .bind(3, device.deviceClass)
        .bind(4, device.serial)
        .bind(5, device.present ? 1 : 0)
        .run();
    return db.lastInsertId();
}

// A plugged token whose devices were removed while it was away gets them
// installed anew, as the machine does for a device it has not seen before.
void reinstallTokenDevices(Connection &db, const std::string &serial) {
    // The USB device comes first, because the reader stores its id as parent. If only the reader
    // is gone, the existing USB device keeps its id and the new reader is hung below it.
    std::int64_t usb = deviceIdOf(db, tokenUsbInstanceId(serial));
    if (!usb) usb = insertDevice(db, {0, 0, tokenUsbInstanceId(serial), "USB", serial, true});
    if (!deviceIdOf(db, tokenReaderInstanceId(serial)))
        insertDevice(db, {0, usb, tokenReaderInstanceId(serial), "SmartCardReader", serial, true});
}

bool tokenExists(Connection &db, const std::string &serial) {
    Statement st(db, "SELECT 1 FROM tokens WHERE serial = ?");
    st.bind(1, serial);
    return st.step();
}

// The parts of a failures row that takeFailure needs: which row to count down, what to answer, and
// how many uses are left.
struct StoredFailure {
    std::int64_t id;
    unsigned long code;
    std::int64_t remaining;
};

// The oldest injected failure that applies to the call.
std::optional<StoredFailure> firstFailure(Connection &db, const std::string &serial, const std::string &function,
                                          long mode) {
    // An empty serial and mode -1 in a row match any call. The lowest id wins, not the closest
    // match: a general failure added first hides a later one for this very token. The serial must
    // come in its eight-digit form.
    Statement st(db,
                 "SELECT id, code, remaining FROM failures WHERE (serial = '' OR serial = ?) AND function = ?"
                 " AND (mode = -1 OR mode = ?) ORDER BY id LIMIT 1");
    st.bind(1, serial).bind(2, function).bind(3, static_cast<std::int64_t>(mode));
    if (!st.step()) return std::nullopt;
    return StoredFailure{st.integer(0), static_cast<unsigned long>(st.integer(1)), st.integer(2)};
}

// A token that starts at `startsAtMs` (plugged in, or back from a restart)
// checks an image written since it last started, as its check mode has it;
// the verdict is due after the token's check delay.
void checkPendingFirmware(Connection &tx, const std::string &serial, std::int64_t startsAtMs) {
    Statement st(tx, "SELECT fw_pending, fw_pending_ok, fw_check, fw_check_delay_ms FROM tokens WHERE serial = ?");
    st.bind(1, serial);
    // Leaves the earlier verdict alone when no new image is pending; an unknown serial also ends
    // here, without an error.
    if (!st.step() || st.integer(0) == 0) return;
    const bool pendingOk = st.integer(1) != 0;
    // A name that isn't in the table counts as Pass.
    const FirmwareCheck check = firmwareCheckFromName(st.text(2)).value_or(FirmwareCheck::Pass);
    // For example, a start at 10000 with a check delay of 500 makes the verdict due at 10500.
    const std::int64_t verdictAt = startsAtMs + st.integer(3);
    // The column holds 1 for an image that passed, 2 for one that failed and 0 for no verdict.
    // Only Verify looks at whether the image was good; the other modes decide regardless of it.
    std::int64_t verdict = 1;
    switch (check) {
    case FirmwareCheck::Pass: verdict = 1; break;
    case FirmwareCheck::Fail: verdict = 2; break;
    case FirmwareCheck::Verify: verdict = pendingOk ? 1 : 2; break;
    case FirmwareCheck::Never:
    case FirmwareCheck::Missing: verdict = 0; break;
    }
    // The pending mark is cleared in the same UPDATE that stores the verdict, so the next start
    // doesn't check the same image again.
    Statement(tx, "UPDATE tokens SET fw_pending = 0, fw_pending_ok = 1, fw_verdict = ?, fw_verdict_at_ms = ? WHERE serial = ?")
        .bind(1, verdict)
        .bind(2, verdictAt)
        .bind(3, serial)
        .run();
}

}  // namespace

// Works inside the caller's transaction and leaves the commit to it, so a restart can be stored
// together with other changes. A negative delayMs means the token's own restart_delay_ms, while 0
// brings it back at once.
void restartTokenIn(Connection &tx, const std::string &serial, int delayMs) {
    std::int64_t delay = delayMs;
    {
        Statement st(tx, "SELECT plugged, restart_delay_ms FROM tokens WHERE serial = ?");
        st.bind(1, serial);
        if (!st.step()) throw BusError("no token with serial " + serial);
        if (!st.integer(0)) throw BusError("token " + serial + " is not plugged in");
        if (delay < 0) delay = st.integer(1);
    }
    // The token stays plugged = 1 while it restarts; only back_at_ms marks it as away. Its time is
    // absolute, so nothing has to run when the delay is over.
    const std::int64_t backAt = nowMs() + delay;
    Statement(tx, "UPDATE tokens SET back_at_ms = ?, generation = generation + 1, epoch = epoch + 1 WHERE serial = ?")
        .bind(1, backAt)
        .bind(2, serial)
        .run();
    // The check counts from the return, not from now: restarted at 10000 with a delay of 200 and a
    // check delay of 500, the verdict is due at 10700.
    checkPendingFirmware(tx, serial, backAt);
}

std::string tokenUsbInstanceId(const std::string &serial) { return "USB\\VID_E7A4&PID_0030\\" + serial; }
std::string tokenReaderInstanceId(const std::string &serial) { return "SCFILTER\\CID_VLTOKEN\\" + serial; }

std::string busDatabasePath(const std::string &dir) { return dir + "/" + kBusDatabaseName; }

std::string busDirFromEnvironment() {
    const char *dir = std::getenv(kBusEnvironmentVariable);
    // A variable that is set but empty is treated like one that is missing.
    if (!dir || !*dir) throw BusError(std::string(kBusEnvironmentVariable) + " is not set");
    return dir;
}

// Milliseconds since the Unix epoch, with the fraction cut off. Stored times such as back_at_ms
// are compared with this by other processes, so it can't be a clock that starts with the process.
std::int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The form in which serials are stored and compared: "abcdef" gets two zeros in front and becomes
// "00ABCDEF". Without it, "a1" and "A1" would be two tokens.
std::string normaliseSerial(const std::string &serial) {
    if (serial.empty() || serial.size() > 8) throw BusError("a serial is 1 to 8 hexadecimal digits: " + serial);
    std::string out(8 - serial.size(), '0');
    for (char c : serial) {
        // The cast matters: isxdigit and toupper are undefined for a negative char, which a byte
        // above 127 can be.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw BusError("a serial is 1 to 8 hexadecimal digits: " + serial);
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string decimalSerial(const std::string &serial) {
    char digits[16];
    // stoul can't fail, as normaliseSerial has let through only hexadecimal digits. Eight of them
    // give at most 4294967295, ten digits, which fits the buffer.
    std::snprintf(digits, sizeof digits, "%010lu", std::stoul(normaliseSerial(serial), nullptr, 16));
    return digits;
}

const char *firmwareCheckName(FirmwareCheck check) {
    for (const auto &c : kCheckNames)
        if (c.check == check) return c.name;
    return "pass";
}

// Compares exactly, including case, and leaves it to the caller what an unknown name means: the
// readers of fw_check in this file take Pass.
std::optional<FirmwareCheck> firmwareCheckFromName(const std::string &name) {
    for (const auto &c : kCheckNames)
        if (name == c.name) return c.check;
    return std::nullopt;
}

// dir_ is the path as the caller gave it, less any slashes at its end; folder_ is the checked path
// without links.
Bus::Bus(std::string dir, std::string folder) : dir_(std::move(dir)), folder_(std::move(folder)) {}
Bus::~Bus() = default;

std::unique_ptr<Bus> Bus::open(const std::string &dir) { return openIn(dir, true); }

std::unique_ptr<Bus> Bus::openExisting(const std::string &dir) { return openIn(dir, false); }

// The order is what protects the bus: folder first, then the files in it, and only then SQLite,
// which opens by path. With `make` false nothing is created, and a missing bus ends in NoBusError.
std::unique_ptr<Bus> Bus::openIn(const std::string &path, bool make) {
    if (path.empty()) throw BusError("empty bus folder");
    // Slashes at the end are dropped, since "bus/" would make the system follow a link named bus
    // and hide it from the folder check. The root "/" keeps its one slash.
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // A folder without a bus is told so before anything around it is judged.
    if (!make) lookForBus(dir);
    // Checked (and made) through descriptors; then reached by the checked
    // path through no link, which no other account can change: SQLite
    // opens by path, and a process that later changes its current folder
    // still reaches the same bus.
    const privatefolder::Folder folder = openBusFolder(dir, make);
    checkBusFiles(dir, folder);
    if (make) makeBusFiles(dir, folder);
    // Built from the checked path, not from `dir`, which may still lead through links.
    const std::string database = busDatabasePath(folder.path());
    // Only `vltoken create` (through open) writes a schema.
    if (!make && !holdsBusSchema(database))
        throw NoBusError("there is no token bus in " + dir + ": its " + kBusDatabaseName + " holds none");
    std::unique_ptr<Bus> bus(new Bus(dir, folder.path()));
    bus->db_ = std::make_unique<Database>(database);
    if (make) createSchema(*bus->db_);
    return bus;
}

// Opens with `make` set, so it creates the bus if the variable names a folder that has none.
std::unique_ptr<Bus> Bus::openFromEnvironment() { return open(busDirFromEnvironment()); }

// Throws BusError at the first thing wrong and changes nothing, so it can be called before there
// is a bus. normaliseSerial is called only for its exception.
void checkTokenSpec(const TokenSpec &spec) {
    normaliseSerial(spec.serial);
    if (spec.label.size() > 32) throw BusError("a label has at most 32 bytes");
    const struct {
        const std::string &pin;
        const char *name;
    } pins[] = {{spec.userPin, "the user PIN"}, {spec.soPin, "the administrator PIN"}};
    for (const auto &p : pins)
        if (p.pin.empty() || p.pin.size() > kMaxPinBytes)
            throw BusError(std::string(p.name) + " has 1 to " + std::to_string(kMaxPinBytes) + " bytes");
    if (spec.userRetries < 1 || spec.soRetries < 1) throw BusError("retry counts start at 1");
    if (spec.firmwareCheckDelayMs < 0 || spec.restartDelayMs < 0) throw BusError("a delay is not negative");
    // Half a key verifies nothing, and the token would still report one.
    if (spec.verificationKeyParams.empty() != spec.verificationKeyValue.empty())
        throw BusError("a verification key has both its parameter set and its value");
}

// The token and its two devices are written in one transaction, so no reader finds one without the
// others. The state returned is read back from the database.
TokenState Bus::createToken(const TokenSpec &spec) {
    checkTokenSpec(spec);
    const std::string serial = normaliseSerial(spec.serial);
    // Hashing takes a while: done before the transaction.
    const std::string userPin = hashPin(spec.userPin), soPin = hashPin(spec.soPin);
    Transaction tx(*db_);
    if (tokenExists(tx, serial)) throw BusError("a token with serial " + serial + " already exists");
    // One more than the highest slot so far: after slots 1 and 2 comes 3. In an empty table MAX
    // gives NULL, COALESCE makes it 0, and the first slot is 1.
    std::int64_t slot = 1;
    {
        Statement next(tx, "SELECT COALESCE(MAX(slot), 0) + 1 FROM tokens");
        if (next.step()) slot = next.integer(0);
    }
    Statement ins(tx,
                  "INSERT INTO tokens(serial, slot, label, model_supported, plugged, restart_delay_ms,"
                  " user_pin, so_pin, user_retries_max, user_retries_left, so_retries_max, so_retries_left,"
                  " so_pin_changed, min_user_pin, min_so_pin, fw_check, fw_check_delay_ms, vk_params, vk_value)"
                  " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // The numbers follow the column list above, so a new column has to be added in both places.
    // Each retry count is bound twice, as the maximum and as what is left, so a new token starts
    // with all its tries. The lengths of the first PINs become the minimum lengths: an 8-byte user
    // PIN stores 8.
    ins.bind(1, serial)
        .bind(2, slot)
        .bind(3, spec.label)
        .bind(4, spec.supportedModel ? 1 : 0)
        .bind(5, spec.plugged ? 1 : 0)
        .bind(6, spec.restartDelayMs)
        .bind(7, userPin)
        .bind(8, soPin)
        .bind(9, spec.userRetries)
        .bind(10, spec.userRetries)
        .bind(11, spec.soRetries)
        .bind(12, spec.soRetries)
        .bind(13, spec.soPinChanged ? 1 : 0)
        .bind(14, static_cast<std::int64_t>(spec.userPin.size()))
        .bind(15, static_cast<std::int64_t>(spec.soPin.size()))
        .bind(16, std::string(firmwareCheckName(spec.firmwareCheck)))
        .bind(17, spec.firmwareCheckDelayMs)
        .bind(18, spec.verificationKeyParams)
        .bind(19, spec.verificationKeyValue)
        .run();
    // The reader needs the USB device's id as its parent, hence this order. For a token created
    // unplugged, both are stored as not present.
    const std::int64_t usb = insertDevice(tx, {0, 0, tokenUsbInstanceId(serial), "USB", serial, spec.plugged});
    insertDevice(tx, {0, usb, tokenReaderInstanceId(serial), "SmartCardReader", serial, spec.plugged});
    tx.commit();
    // Read after the commit, so columns the INSERT doesn't mention, such as generation, come back
    // as the database filled them.
    return *token(serial);
}

std::vector<TokenState> Bus::tokens() {
    Connection c(*db_);
    std::vector<TokenState> out;
    Statement st(c, std::string(kStateColumns) + "ORDER BY slot");
    while (st.step()) out.push_back(readState(st));
    return out;
}

// Takes the serial in any accepted form. A malformed one throws, while a well-formed one that no
// token has gives an empty result.
std::optional<TokenState> Bus::token(const std::string &serial) {
    const std::string s = normaliseSerial(serial);
    return firstRow(*db_, std::string(kStateColumns) + "WHERE serial = ?", s, readState);
}

std::optional<TokenState> Bus::tokenInSlot(unsigned long slot) {
    return firstRow(*db_, std::string(kStateColumns) + "WHERE slot = ?", static_cast<std::int64_t>(slot), readState);
}

// Plugging in a token that is already plugged is no error: it starts no firmware check, but
// missing devices are still restored.
void Bus::plug(const std::string &serial) {
    const std::string s = normaliseSerial(serial);
    Transaction tx(*db_);
    // The condition plugged = 0 makes the count of changed rows tell whether the token really was
    // unplugged. It has to be read before another statement replaces it.
    Statement(tx, "UPDATE tokens SET plugged = 1, back_at_ms = 0 WHERE serial = ? AND plugged = 0").bind(1, s).run();
    const bool pluggedIn = tx.changes() > 0;
    // No row changed has two causes, and only an unknown serial is an error.
    if (!pluggedIn && !tokenExists(tx, s)) throw BusError("no token with serial " + s);
    if (pluggedIn) checkPendingFirmware(tx, s, nowMs());
    // Marks the devices still stored as present; reinstallTokenDevices then adds those that were
    // removed, already marked so.
    setTokenDevicesPresent(tx, s, true);
    reinstallTokenDevices(tx, s);
    tx.commit();
}

// Raises generation and epoch only if the token was plugged, so a second call changes neither. The
// devices stay in the list, marked as not present.
void Bus::unplug(const std::string &serial) {
    const std::string s = normaliseSerial(serial);
    Transaction tx(*db_);
    Statement(tx,
              "UPDATE tokens SET plugged = 0, back_at_ms = 0, generation = generation + 1, epoch = epoch + 1"
              " WHERE serial = ? AND plugged = 1")
        .bind(1, s)
        .run();
    if (tx.changes() == 0 && !tokenExists(tx, s)) throw BusError("no token with serial " + s);
    setTokenDevicesPresent(tx, s, false);
    tx.commit();
}

void Bus::restartToken(const std::string &serial, int delayMs) {
    const std::string s = normaliseSerial(serial);
    Transaction tx(*db_);
    restartTokenIn(tx, s, delayMs);
    tx.commit();
}

// Lists the firmware side of each token in slot order. A verdict may lie ahead: it is stored when
// the token starts, and verdictAtMs says when it is due.
std::vector<FirmwareState> Bus::firmwareStates() {
    Connection c(*db_);
    std::vector<FirmwareState> out;
    Statement st(c, "SELECT serial, fw_pending, fw_check, fw_verdict, fw_verdict_at_ms FROM tokens ORDER BY slot");
    while (st.step()) {
        FirmwareState f;
        f.serial = st.text(0);
        f.imagePending = st.integer(1) > 0;
        f.check = firmwareCheckFromName(st.text(2)).value_or(FirmwareCheck::Pass);
        f.verdict = static_cast<long>(st.integer(3));
        f.verdictAtMs = st.integer(4);
        out.push_back(f);
    }
    return out;
}

// Gives the soonest return of a restarting token: with now at 1000 and returns at 900, 1200 and
// 1500, the answer is 1200. The result is 0 when none is due.
std::int64_t Bus::nextPresenceChangeMs(std::int64_t now) {
    Connection c(*db_);
    Statement st(c, "SELECT MIN(back_at_ms) FROM tokens WHERE plugged = 1 AND back_at_ms > ?");
    st.bind(1, now);
    // MIN over no rows still yields one row, holding NULL, so a successful step alone doesn't mean
    // a time was found.
    if (st.step() && !st.isNull(0)) return st.integer(0);
    return 0;
}

std::vector<Device> Bus::devices() {
    Connection c(*db_);
    std::vector<Device> out;
    Statement st(c, "SELECT id, parent, instance_id, device_class, serial, present FROM devices ORDER BY id");
    while (st.step()) {
        Device d;
        d.id = st.integer(0);
        d.parentId = st.integer(1);
        d.instanceId = st.text(2);
        d.deviceClass = st.text(3);
        d.serial = st.text(4);
        d.present = st.integer(5) != 0;
        out.push_back(d);
    }
    return out;
}

std::int64_t Bus::addDevice(const Device &device) {
    Transaction tx(*db_);
    const std::int64_t id = insertDevice(tx, device);
    tx.commit();
    return id;
}

// An id that doesn't exist changes nothing and is not reported.
void Bus::setDevicePresent(std::int64_t id, bool present) {
    Transaction tx(*db_);
    Statement(tx, "UPDATE devices SET present = ? WHERE id = ?").bind(1, present ? 1 : 0).bind(2, id).run();
    tx.commit();
}

// Removes the device with everything below it, to any depth, in one transaction. The token itself
// stays, and the next plug installs its devices again.
void Bus::removeDevice(std::int64_t id) {
    Transaction tx(*db_);
    // Devices still to be removed. For a USB device 1 with reader 2: 1 is taken, 2 is queued, 1 is
    // deleted, then 2 is taken, has no children and is deleted.
    std::vector<std::int64_t> pending{id};
    while (!pending.empty()) {
        std::int64_t current = pending.back();
        pending.pop_back();
        // The children are collected before the row goes, and since deleted rows aren't found
        // again, the loop ends.
        Statement children(tx, "SELECT id FROM devices WHERE parent = ?");
        children.bind(1, current);
        while (children.step()) pending.push_back(children.integer(0));
        Statement(tx, "DELETE FROM devices WHERE id = ?").bind(1, current).run();
    }
    tx.commit();
}

void Bus::addFailure(const Failure &failure) {
    // A stored count of 0 would never run out: refuse it rather than fail forever.
    if (failure.times == 0) throw BusError("a failure is injected at least once (--times N with N >= 1)");
    // An empty serial means any token and is stored as it is; normaliseSerial would reject it.
    const std::string serial = failure.serial.empty() ? std::string() : normaliseSerial(failure.serial);
    Transaction tx(*db_);
    Statement st(tx, "INSERT INTO failures(serial, function, mode, code, remaining) VALUES(?,?,?,?,?)");
    st.bind(1, serial)
        .bind(2, failure.function)
        .bind(3, static_cast<std::int64_t>(failure.mode))
        .bind(4, static_cast<std::int64_t>(failure.code))
        .bind(5, static_cast<std::int64_t>(failure.times))
        .run();
    tx.commit();
}

// An empty serial removes all failures. With a serial only that token's own go, and those meant
// for any token still apply to it.
void Bus::clearFailures(const std::string &serial) {
    const std::string s = serial.empty() ? std::string() : normaliseSerial(serial);
    Transaction tx(*db_);
    if (s.empty()) {
        tx.exec("DELETE FROM failures");
    } else {
        Statement(tx, "DELETE FROM failures WHERE serial = ?").bind(1, s).run();
    }
    tx.commit();
}

// Returns the code to answer with, or 0 for no failure, and uses up one of its uses. The serial
// must already be normalised.
unsigned long Bus::takeFailure(const std::string &serial, const std::string &function, long mode) {
    // Nearly every call finds nothing, which a read answers without the write lock.
    {
        Connection c(*db_);
        if (!firstFailure(c, serial, function, mode)) return 0;
    }
    Transaction tx(*db_);
    // Looked up again, because the read above held no lock: if two callers both saw the last use,
    // only the first to get here may have it.
    const auto match = firstFailure(tx, serial, function, mode);
    if (!match) return 0;  // used up meanwhile
    // The last use deletes the row instead of storing 0: a count of 2 goes to 1, then the row
    // goes. A negative count takes neither branch and lasts until cleared.
    if (match->remaining == 1) {
        Statement(tx, "DELETE FROM failures WHERE id = ?").bind(1, match->id).run();
    } else if (match->remaining > 1) {
        Statement(tx, "UPDATE failures SET remaining = remaining - 1 WHERE id = ?").bind(1, match->id).run();
    }
    tx.commit();
    return match->code;
}

}  // namespace tokenbus
