#pragma once
// The process set-up of a token test program, as the workstation's start-up
// does it, and waiting for what the token monitor reports.
//
// One test program is one process: the token module, the engine and the
// token monitor are process-wide, and the monitor's thread runs until the
// module is finalised. Register the environment once per program:
//
//     const auto *const tokenProcess = vltokentest::installTokenProcess();
//
//     TEST(AdminToken, IssuesCertificates) {
//         auto &bus = vltokentest::TokenProcess::current().tokens();
//         bus.create("0A0D0001", {"--label", "RuvevInit"});
//         auto admin = vltokentest::waitForAdminToken();
//         ...
//     }
//
// SetUp: QCoreApplication, Certificate/CaHost, loadEngine, a private token
// bus, initializePkcs11, then (as asked) the device service with the real
// helper from the build root, and the monitor's thread. TearDown: the device
// service stops, finalizePkcs11 ends the monitor's wait, the thread is
// joined and the engine unloaded.
#include "testing/tokens/private_token_bus.h"
#include "token/classes/token_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vltokentest {

struct TokenProcessOptions {
    // Started before the first test; a test that must see the first scan
    // starts it itself (TokenMonitor::instance().start()).
    bool startMonitor = true;
    // The real device-service helper (telvoinithelper64 in the build root),
    // started and answering before the tests run; needed where a token's
    // reader is restarted through the service.
    bool startDeviceService = false;
    // The CA host every request names; empty keeps the (empty) default.
    std::string caHost = "ca.bank.test";
    // Called once the token library's function lists are taken and before
    // any thread uses them (a test that wraps single calls puts its copies
    // of the lists in place here).
    std::function<void()> libraryReady;
};

class TokenProcess : public ::testing::Environment {
public:
    explicit TokenProcess(TokenProcessOptions options);
    void SetUp() override;
    void TearDown() override;

    // The environment of the running program.
    static TokenProcess &current();
    PrivateTokenBus &tokens() { return *bus_; }
    TokenMonitor &monitor() { return TokenMonitor::instance(); }

private:
    TokenProcessOptions options_;
    std::unique_ptr<PrivateTokenBus> bus_;
};

// Registers the environment with GoogleTest; call once, at namespace scope.
TokenProcess *installTokenProcess(TokenProcessOptions options = {});

// Waits, handling this thread's Qt events, until the condition holds; false
// when it still does not after the time-out.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The token the monitor registered, waited for (std::runtime_error after
// the time-out). The user token is looked for among User entries only.
std::shared_ptr<UserToken> waitForUserToken(const QString &serial,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(15));
std::shared_ptr<AdminToken> waitForAdminToken(std::chrono::milliseconds timeout = std::chrono::seconds(15));
// Waits until the monitor no longer lists a token with that serial.
bool waitForTokenGone(const QString &serial, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The serials (10 decimal digits) of the tokens `vltoken list` shows as
// present, sorted.
std::vector<QString> presentBusSerials();
// Empty when the monitor lists exactly the tokens that are present on the
// bus; otherwise what differs.
std::string differenceFromBus();

}  // namespace vltokentest
