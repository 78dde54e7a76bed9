/*
 * Checks that trustedRootObjectForCrl throws on an empty list instead of returning 0, and returns
 * the handle of a one-element list.
 */
#include "token/crl_token_chain.h"

#include <gtest/gtest.h>

namespace {

TEST(TrustedRootObjectForCrl, NoRootObjectIsAnErrorNotHandleZero)
{
    try {
        trustedRootObjectForCrl({});
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Can't find trusted root object for crl");
    }
    EXPECT_EQ(trustedRootObjectForCrl({17}), 17ul);
}

}  // namespace
