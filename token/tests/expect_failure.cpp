/*
 * Runs a body and records a test failure, without ending the test, when it returns normally or its
 * exception text starts differently.
 */
#include "token/tests/expect_failure.h"

#include <gtest/gtest.h>

#include <exception>

namespace pkitest {

void expectFailure(const std::function<void()> &body, const std::string &textStart)
{
    try {
        body();
        ADD_FAILURE() << "no exception, expected " << textStart;
    } catch (const std::exception &e) {
        EXPECT_EQ(std::string(e.what()).rfind(textStart, 0), 0u) << e.what();
    }
}

}  // namespace pkitest
