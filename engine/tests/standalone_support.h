// Test support for the engine's standalone mode: a child process per case
// (one bound engine per process), a standalone binding, PKCS#11 library
// paths and configurations, and a scripted PIN prompt. Nothing here needs the
// token module, so a program that must not have it loaded (SoftHSM2's) can
// use it; bus_tokens.h has the tokens on the simulated bus.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <openssl/engine.h>
#include <openssl/ui.h>

#include "engine/tests/engine_support.h"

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

}  // namespace vlengtest
