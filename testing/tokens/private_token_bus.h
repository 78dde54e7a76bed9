#pragma once
// A simulated token bus of the test program's own, in a temporary folder.
//
// The token module reads VLTOKEN_BUS when it is initialised, so the bus is
// made before initializePkcs11 and kept for the whole program (TokenProcess
// in token_process.h does both). Children started by the program (vltoken,
// the device-service helper) inherit VLTOKEN_BUS and XDG_RUNTIME_DIR, which
// point into the same temporary folder.
//
// Tokens are created and driven through build/vltoken in another process,
// as an operator's plugging and unplugging would reach the workstation; the
// Bus handle is there for looking at the bus and for what vltoken cannot do.
#include "platform/tokenbus/token_bus.h"
#include "testing/temp_dir.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace vltokentest {

// The token's serial as the workstation knows it: the bus serial (up to 8
// hexadecimal digits) in decimal, 10 digits ("00ABCDEF" -> "0011259375").
QString decimalSerial(const std::string &busSerial);

class PrivateTokenBus {
public:
    // Makes the folder and sets VLTOKEN_BUS and XDG_RUNTIME_DIR for this
    // process (and so for its children).
    PrivateTokenBus();
    ~PrivateTokenBus();
    PrivateTokenBus(const PrivateTokenBus &) = delete;
    PrivateTokenBus &operator=(const PrivateTokenBus &) = delete;

    const std::string &dir() const { return busDir_; }
    tokenbus::Bus &bus() { return *bus_; }

    // Runs build/vltoken with the arguments; its standard output. Throws
    // std::runtime_error with vltoken's message when it fails.
    std::string vltoken(const std::vector<std::string> &args);

    // `vltoken create --serial <serial> <options...>`: a plugged-in token
    // with the factory PINs unless the options say otherwise (for example
    // {"--label", "RuvevInit"}, {"--model", "unknown"},
    // {"--firmware-check", "never"}, {"--verification-key", key}).
    void create(const std::string &serial, const std::vector<std::string> &options = {});
    void plug(const std::string &serial);
    void unplug(const std::string &serial);
    // Absent at once, back after delayMs (the token's own delay when negative).
    void restart(const std::string &serial, int delayMs = -1);
    // `vltoken fail <serial|any> <function[:mode]> <code> [--times n]`.
    void fail(const std::string &serial, const std::string &function, unsigned long code, int times = -1);
    void clearFailures();

    // The slot the bus gave the token (stable for its life on the bus).
    unsigned long slotOf(const std::string &serial);
    // `vltoken list`: "serial\tdecimal serial\tslot\tstate\tlabel" lines.
    std::string list();

private:
    vltest::TempDir tmp_;
    std::string busDir_;
    std::string runtimeDir_;
    std::unique_ptr<tokenbus::Bus> bus_;
};

}  // namespace vltokentest
