#pragma once
// Test programs that verify GOST signatures load our engine as OpenSSL's
// default before their first test (before any certificate is parsed, since
// a parsed certificate keeps the key methods it was read with) and unload
// it after the last one.
#include <gtest/gtest.h>

namespace pkitest {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace pkitest
