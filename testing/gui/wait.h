#pragma once
// Waiting in GoogleTest programs. QtTest's QTRY_* macros report to QtTest's
// own result log, so in a GoogleTest program a failed QTRY_COMPARE only
// returns from the test function: the test passes. Use these instead:
//     ASSERT_TRUE(guitest::waitUntil([&] { return spinner.angle() != 0; }));
#include <functional>

namespace guitest {

// Processes events until the condition holds or the time is over; returns
// the condition's last value.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

}  // namespace guitest
