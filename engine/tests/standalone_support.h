// Test support for the engine's standalone mode: a child process per case
// (one bound engine per process), a standalone binding, PKCS#11 library
// paths, a scripted PIN prompt, and tokens with labelled GOST key pairs on a
// simulated bus of the test's own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <openssl/engine.h>
#include <openssl/ui.h>

#include "engine/tests/engine_support.h"
#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"
#include "testing/temp_dir.h"

namespace vlengtest {

// Runs `body` in a forked child and fails unless the child ends with status
// 0; the child's own test failures are printed there and make it end with 1.
// The child ends with exit(), so OpenSSL's and the engine's exit clean-up
// (and, under ASan, the leak check) run there too.
void inOwnProcess(const std::function<void()> &body);

// The token module and SoftHSM2 as standalone mode loads them.
std::string ourModulePath();
std::string softhsmModulePath();

// Writes an OpenSSL configuration that loads our dynamic engine in standalone
// mode with the PKCS#11 library and, when given, a random token (then also
// enabled), commands before default_algorithms; returns `path`.
std::string writeStandaloneConf(const std::string &path, const std::string &module, const std::string &randToken = {});

// The engine bound in standalone mode in this process, initialised and made
// OpenSSL's default for every method kind (random numbers only when asked).
class StandaloneEngine {
public:
    explicit StandaloneEngine(bool defaultRand = false);
    ~StandaloneEngine();
    StandaloneEngine(const StandaloneEngine &) = delete;
    StandaloneEngine &operator=(const StandaloneEngine &) = delete;

    bool bound() const { return engine_ != nullptr; }
    ENGINE *get() const { return engine_; }
    // ENGINE_ctrl_cmd_string; true on success.
    bool command(const char *name, const char *value);
    Pkey loadPrivate(const std::string &uri, UI_METHOD *ui = nullptr, void *data = nullptr);
    Pkey loadPublic(const std::string &uri);

private:
    ENGINE *engine_ = nullptr;
};

// A UI method whose prompt reader answers with `answer`, or fails when
// `cancel` is set. It finds itself through the UI's user data, which must be
// this object (the engine passes the loader's callback data on).
class PinPrompt {
public:
    PinPrompt();
    ~PinPrompt();
    PinPrompt(const PinPrompt &) = delete;
    PinPrompt &operator=(const PinPrompt &) = delete;

    UI_METHOD *method() const { return method_; }

    std::string answer;
    bool cancel = false;
    int asked = 0;
    std::string prompt;  // the last prompt shown
    int flags = 0;       // its input flags

private:
    UI_METHOD *method_;
};

// Tokens on a simulated bus in a folder of the test's own (VLTOKEN_BUS is set
// for this process and its children while the object lives).
class BusTokens {
public:
    BusTokens();
    ~BusTokens();

    tokenbus::Bus &bus() { return *bus_; }
    void addToken(const std::string &serial, const std::string &label, const std::string &userPin = "12345678");
    // A GOST key pair (2012-256 on the parameter set, or 2012-512 for the
    // 512-bit sets) with CKA_LABEL and CKA_ID on the token; logs in with the PIN.
    void addKeyPair(const std::string &serial, const std::string &label, const Bytes &id, int paramsetNid,
                    const std::string &userPin = "12345678");
    // Removes the private half of the key pair labelled so.
    void removePrivateKey(const std::string &serial, const std::string &label, const std::string &userPin = "12345678");
    // The user PIN attempts left, through the module's extended token information.
    unsigned long userRetriesLeft(const std::string &serial);

private:
    // Runs `work` with a session on the token (logged in when `pin` is given),
    // initialising the module for the call unless someone else already has.
    void withSession(const std::string &serial, const std::string *pin,
                     const std::function<void(CK_FUNCTION_LIST_PTR, CK_SESSION_HANDLE, CK_SLOT_ID)> &work);

    vltest::TempDir dir_;
    std::unique_ptr<tokenbus::Bus> bus_;
};

}  // namespace vlengtest
