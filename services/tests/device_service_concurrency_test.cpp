#include "services/tests/device_service_fixture.h"

#include <atomic>
#include <thread>

namespace {

using DeviceServiceConcurrency = servicestest::DeviceServiceFixture;

// Worker threads ask at the same time; each must get the reply to its own
// request (the fake helper answers 1 for odd serials, 2 for even ones).
TEST_F(DeviceServiceConcurrency, EachRequestGetsItsOwnReply) {
    ASSERT_TRUE(startAndWaitForHelper());
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 25; ++i) {
                const std::uint32_t serial = t * 1000 + i;
                if (client.restartDevice(serial) != (serial % 2 == 1)) ++wrong;
            }
        });
    }
    for (auto &w : workers) w.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(requestsSeen().size(), 101u);
    EXPECT_TRUE(newLogTexts().isEmpty());
}

}  // namespace
