// The wait for a user token's own check of written firmware, with the token
// monitor running and the real device-service helper restarting readers:
// only a check that reports success counts, also after the restart that
// follows a time-out.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/token_fixtures.h"
#include "files/firmware_image.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/token_settings.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using classtest::bus;

const auto *const kProcess =
    vltokentest::installTokenProcess({/*startMonitor=*/true, /*startDeviceService=*/true});

constexpr int kTimeoutMs = 1500;

struct CheckCase {
    const char *serial;
    std::vector<std::string> options;
    bool flipImage;
    bool passes;
    CK_ULONG status;
    bool readerRestarted;
};

// Writes an image, restarts the token as the run's reconnection does, and
// waits on the token the monitor registered when it came back.
void runCase(const CheckCase &c, const QByteArray &signedImage)
{
    SCOPED_TRACE(c.serial);
    std::vector<std::string> options = {"--verification-key", vltokentest::firmwareVerificationKey(),
                                        "--restart-delay", "300"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    bus().create(c.serial, options);
    const QString serial = vltokentest::decimalSerial(c.serial);
    const std::shared_ptr<UserToken> written = vltokentest::waitForUserToken(serial);

    QByteArray bytes = signedImage;
    if (c.flipImage)
        bytes[kFirmwareHeaderSize + 1] = static_cast<char>(bytes[kFirmwareHeaderSize + 1] ^ 0x01);
    written->updateFirmware({readFirmwareImage(bytes)});
    written->restart(tokensettings::defaultAdminPin());
    std::shared_ptr<UserToken> returned;
    ASSERT_TRUE(vltokentest::waitUntil([&] {
        try {
            returned = TokenMonitor::instance().userToken(serial);
        } catch (const TokenNotPresent &) {
            return false;
        }
        return returned != written && returned->hasLiveSession();
    }));

    const std::int64_t generation = bus().bus().token(c.serial)->generation;
    EXPECT_EQ(returned->waitFirmwareCheck(kTimeoutMs), c.passes);
    EXPECT_EQ(returned->firmwareCheckStatus(), c.status);
    EXPECT_EQ(bus().bus().token(c.serial)->generation > generation, c.readerRestarted);
}

TEST(FirmwareCheck, OnlyACheckThatReportsSuccessCounts)
{
    const QByteArray signedImage = vltokentest::makeSignedFirmwareImage();
    const CheckCase cases[] = {
        {"0F200001", {"--firmware-check", "pass"}, false, true, VL_FIRMWARE_CHECK_PASSED, false},
        {"0F200002", {"--firmware-check", "verify"}, false, true, VL_FIRMWARE_CHECK_PASSED, false},
        // A time-out used to count as a pass once the reader's restart and
        // the rescan had worked; now the token that comes back must pass.
        {"0F200003", {"--firmware-check", "never"}, false, false, VL_FIRMWARE_CHECK_RUNNING, true},
        {"0F200004", {"--firmware-check", "fail"}, false, false, VL_FIRMWARE_CHECK_FAILED, true},
        {"0F200005", {"--firmware-check", "verify"}, true, false, VL_FIRMWARE_CHECK_FAILED, true},
        // No feature object: polled until the time-out, then restarted.
        {"0F200006", {"--firmware-check", "missing"}, false, false, 0, true},
        // A check slower than the time-out passes after the helper's restart.
        {"0F200007", {"--firmware-check", "pass", "--firmware-check-delay", "2500"}, false, true,
         VL_FIRMWARE_CHECK_PASSED, true},
    };
    // The tokens wait side by side, as the tasks of a run do.
    std::vector<std::thread> tasks;
    for (const CheckCase &c : cases)
        tasks.emplace_back([&c, &signedImage] { runCase(c, signedImage); });
    for (std::thread &task : tasks)
        task.join();
}

}  // namespace
