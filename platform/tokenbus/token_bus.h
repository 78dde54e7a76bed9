// The simulated token bus: tokens that live outside any one process.
//
// A bus is a folder (made with mode 0700, and refused when others can
// reach it) named by the environment variable VLTOKEN_BUS. It holds one
// SQLite database, "bus.sqlite" (mode 0600, WAL journal), with the persistent memory of every simulated token (PINs as
// salted hashes, retry counters, objects, firmware state), whether it is
// plugged in, and a small device tree. Every process that opens the bus
// sees the same tokens: the token module (libvlpkcs11ext.so), the vltoken
// tool, the tests and the device-tree stand-in.
//
// Presence. A token is present while it is plugged in and not restarting. A
// restart makes it absent until `backAtMs` (wall-clock milliseconds), after
// which it is present again without anyone writing to the bus; its
// `generation` grows by one on every unplug and restart, so a waiter can tell
// "the same token" from "the token came back". The token module keeps a
// second counter, `epoch` (the same steps plus formatting), to end sessions.
//
// Device tree. Each token owns two devices, created when it is created: a
// USB device whose instance id is "USB\VID_E7A4&PID_0030\<SERIAL>" and, below
// it, its smart-card reader "SCFILTER\CID_VLTOKEN\<SERIAL>" (class
// "SmartCardReader"). Plugging marks both present; unplugging marks them not
// present and leaves them in the tree as phantom devices until someone calls
// removeDevice (tokens themselves stay on the bus); plugging the token in
// again installs its two devices anew. The device-tree stand-in
// may add devices of its own (other vendors, decoy readers, long instance
// ids) with addDevice, with or without a parent, and remove any non-present
// device. Restarting a token reader is restartToken on the reader's token:
// the token disappears and comes back after its restart delay, exactly as a
// restart through the token module.
//
// Change notification across processes. Every write is one transaction,
// announced once committed (bus_database.h); BusWatcher (bus_watcher.h) wakes
// on every announcement, in any process, and callers re-read what they need. Presence changes that only follow from the
// clock (a restart ending) are reported by `nextPresenceChangeMs`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tokenbus {

inline constexpr const char *kBusEnvironmentVariable = "VLTOKEN_BUS";

class BusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bus::openExisting's answer for a folder that holds no bus: the folder or
// its bus.sqlite is not there, or that file is empty or holds no bus.
class NoBusError : public BusError {
public:
    using BusError::BusError;
};

// The folder named by VLTOKEN_BUS; throws BusError when it is unset or empty.
std::string busDirFromEnvironment();

// The SQLite file of the bus in `dir`.
inline constexpr const char *kBusDatabaseName = "bus.sqlite";
std::string busDatabasePath(const std::string &dir);

// The instance ids of a token's two devices; `serial` is already normalised.
std::string tokenUsbInstanceId(const std::string &serial);
std::string tokenReaderInstanceId(const std::string &serial);

// Wall-clock milliseconds, the time base of every deadline on the bus.
std::int64_t nowMs();

// Normalises a serial to 8 upper-case hexadecimal digits; throws BusError
// for anything that is not 1 to 8 hexadecimal digits.
std::string normaliseSerial(const std::string &serial);
// The serial as the workstation shows it: the same number in 10 decimal
// digits ("0B0D0001" -> "0185401345"); throws as normaliseSerial.
std::string decimalSerial(const std::string &serial);

enum class FirmwareCheck {
    Pass,    // the check after a firmware write passes
    Fail,    // it fails
    Verify,  // it passes when every written image verified against the token's key
    Never,   // it never finishes (status stays "running")
    Missing  // the token has no firmware-check feature object at all
};
const char *firmwareCheckName(FirmwareCheck check);
std::optional<FirmwareCheck> firmwareCheckFromName(const std::string &name);

// The longest PIN or PUK a token takes: a longer one could never be entered.
constexpr std::size_t kMaxPinBytes = 32;

// What `vltoken create` and tests give for a new token.
struct TokenSpec {
    std::string serial;             // 1 to 8 hex digits
    std::string label;              // at most 32 bytes
    std::string userPin = "12345678";   // 1 to kMaxPinBytes bytes each
    std::string soPin = "87654321";
    bool soPinChanged = false;      // the administrator PIN is not the factory one
    int userRetries = 10;           // retry limits and counters start full
    int soRetries = 10;
    bool supportedModel = true;     // model feature object says "supported family"
    FirmwareCheck firmwareCheck = FirmwareCheck::Pass;
    int firmwareCheckDelayMs = 0;   // from coming back until the verdict
    int restartDelayMs = 1500;      // how long a restart keeps the token away
    std::vector<std::uint8_t> verificationKeyParams;  // DER OID; empty: none
    std::vector<std::uint8_t> verificationKeyValue;   // x || y little-endian
    bool plugged = true;
};

// Throws BusError saying why when `spec` is not a token createToken makes.
// createToken checks it before it writes anything, and vltoken before it
// looks for a bus, so that a mistyped create makes nothing anywhere.
void checkTokenSpec(const TokenSpec &spec);

struct TokenState {
    std::string serial;
    unsigned long slot = 0;         // stable for the token's life on the bus
    std::string label;
    bool plugged = false;
    std::int64_t backAtMs = 0;      // absent until then when restarting
    std::int64_t generation = 0;
    bool supportedModel = true;
    bool present(std::int64_t now) const { return plugged && now >= backAtMs; }
};

struct Device {
    std::int64_t id = 0;
    std::int64_t parentId = 0;      // 0: a root device
    std::string instanceId;         // e.g. "USB\VID_E7A4&PID_0030\00ABCDEF"
    std::string deviceClass;        // "USB", "SmartCardReader", ...
    std::string serial;             // the token it belongs to, or empty
    bool present = true;
};

// One failure to inject: `function` is a Cryptoki or vendor function name
// ("C_Login", "C_EX_SlotManage"); `mode` narrows the vendor functions to one
// mode (-1: any); `times` < 0 means every call until cleared, 0 is refused.
struct Failure {
    std::string serial;             // empty: any token
    std::string function;
    long mode = -1;
    unsigned long code = 0;
    int times = -1;
};

// A token's firmware as the token reports it: whether an image written to
// it waits for the token's next start (plugging in, restart), which checks
// it, and the verdict of the last such check, due at `verdictAtMs`.
struct FirmwareState {
    std::string serial;
    bool imagePending = false;
    FirmwareCheck check = FirmwareCheck::Pass;
    long verdict = 1;               // 0 none yet (running), 1 passed, 2 failed
    std::int64_t verdictAtMs = 0;
};

class Connection;
class Database;

// The change of Bus::restartToken, inside the caller's write transaction
// (to be committed announced: presence changes); `serial` is normalised.
void restartTokenIn(Connection &transaction, const std::string &serial, int delayMs = -1);

class Bus {
public:
    // Opens (creating when needed: the folder, its files, the schema) the
    // bus in `dir`; refuses, with a BusError that says why, a folder or
    // file others could reach, or a folder reached through one that others
    // could rename it in (bus_folder.h). Every connection to the bus opens
    // it through the folders checked here, which no other account can change.
    static std::unique_ptr<Bus> open(const std::string &dir);
    // As open, but writes nothing: NoBusError where `dir` holds no bus,
    // told before any refusal of the folder.
    static std::unique_ptr<Bus> openExisting(const std::string &dir);
    static std::unique_ptr<Bus> openFromEnvironment();
    ~Bus();

    const std::string &dir() const { return dir_; }
    // The bus folder as checked: its path through no link.
    const std::string &folder() const { return folder_; }
    Database &database() { return *db_; }

    // Tokens.
    TokenState createToken(const TokenSpec &spec);   // BusError on a duplicate serial
    std::vector<TokenState> tokens();                // in slot order
    std::optional<TokenState> token(const std::string &serial);
    std::optional<TokenState> tokenInSlot(unsigned long slot);
    // A token plugged in starts, and checks a firmware image written since it last started.
    void plug(const std::string &serial);
    void unplug(const std::string &serial);
    // Absent now, present again after `delayMs` (the token's own delay when
    // negative), when it checks a firmware image written since it last started.
    void restartToken(const std::string &serial, int delayMs = -1);
    std::vector<FirmwareState> firmwareStates();     // in slot order
    // The earliest moment after `now` at which a restart ends, or 0.
    std::int64_t nextPresenceChangeMs(std::int64_t now);

    // Devices.
    std::vector<Device> devices();                   // in id order
    std::int64_t addDevice(const Device &device);
    void setDevicePresent(std::int64_t id, bool present);
    void removeDevice(std::int64_t id);              // its children too

    // Failure injection.
    void addFailure(const Failure &failure);
    void clearFailures(const std::string &serial);   // empty: all
    // The code to return for this call, consuming one use; 0 when none applies.
    unsigned long takeFailure(const std::string &serial, const std::string &function, long mode);

private:
    Bus(std::string dir, std::string folder);
    static std::unique_ptr<Bus> openIn(const std::string &dir, bool make);
    std::string dir_;
    std::string folder_;
    std::unique_ptr<Database> db_;
};

}  // namespace tokenbus
