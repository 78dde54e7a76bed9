// A checker of OpenSSL's heap for secrets left behind: once installed, every
// block OpenSSL frees is searched for the watched secrets while a
// SecretWatch is alive, and the blocks still allocated can be searched for a
// secret kept longer than needed.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace vlengtest {

// Routes OpenSSL's allocations through the checker. Call it from a
// namespace-scope initializer of the test program, before OpenSSL's first
// allocation (later it fails); true when installed.
bool installSecretChecker();

// Arms the checker for the secrets given, for the life of the scope.
class SecretWatch {
public:
    explicit SecretWatch(std::vector<vltest::Bytes> watched);
    ~SecretWatch();
    SecretWatch(const SecretWatch &) = delete;
    SecretWatch &operator=(const SecretWatch &) = delete;
};

// How many of OpenSSL's blocks still allocated hold the secret.
int liveBlocksHolding(const vltest::Bytes &secret);

// Success when no freed block held a watched secret since the watch began.
::testing::AssertionResult nothingLeaked();

}  // namespace vlengtest
