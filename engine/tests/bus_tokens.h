// Tokens with labelled GOST key pairs on a simulated bus of the test's own,
// made through the token module this program links.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/tests/engine_support.h"
#include "platform/tokenbus/token_bus.h"
#include "platform/vlpkcs11ext/vlpkcs11ext.h"
#include "testing/temp_dir.h"

namespace vlengtest {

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
