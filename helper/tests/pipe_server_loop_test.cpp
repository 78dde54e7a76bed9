/*
 * Drives servePipe over a PipeConnection between two threads of this process: the test holds the
 * server end and the helper's loop runs through std::async on the client end. ask() sends one
 * request and waits for its reply, so the tests touch the tree only while no action is running.
 * The loop's return value arrives through helperExit, which can be collected once.
 */
#include "helper/pipe_server_loop.h"

#include "platform/devtree/memory_device_tree.h"
#include "platform/devtree/token_devices.h"
#include "services/exceptions.h"
#include "services/pipe_connection.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <sstream>

using namespace devtree;

namespace {

// The workstation's end in this process, the helper's loop on a thread of its own.
class ServerLoop : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
        tree.addToken("00A1B2C3", true);
        tree.addToken("0000BEEF", true);
        tree.addToken("0BADF00D", false);
        // The server end must exist before the helper starts, since servePipe returns 1 when it
        // cannot open the pipe. Both ends are in this process, hence its own id is the one
        // allowed.
        server = std::make_unique<PipeConnection>("abcdefghij", PipeConnection::kServerMode);
        server->allowClientProcess(getpid());
        helperExit = std::async(std::launch::async, [this] { return helper::servePipe("abcdefghij", ops); });
        ASSERT_TRUE(server->waitForClient(5000));
    }
    void TearDown() override {
        // Closing first ends the helper's pending read; waiting first would hang on a loop that
        // was never stopped. The future is no longer valid where a test has called get().
        server->close();
        if (helperExit.valid()) helperExit.wait();
        unsetenv("XDG_RUNTIME_DIR");
    }

    std::uint32_t ask(std::uint8_t command, std::uint32_t argument = 0) {
        server->write(PipeMessage::request(command, argument));
        PipeMessage reply = server->read();
        EXPECT_EQ(reply.command, 0);
        return reply.status();
    }

    vltest::TempDir runtimeDir;
    MemoryDeviceTree tree;
    std::ostringstream out;
    helper::DeviceOperations ops{tree, out};
    std::unique_ptr<PipeConnection> server;
    // Declared last, so it is destroyed first, while the tree and operations the loop uses still
    // exist.
    std::future<int> helperExit;
};

TEST_F(ServerLoop, AnswersEachCommandInOrderUntilStopped) {
    EXPECT_EQ(ask(7), 0u);  // unknown: answered with 0, the loop goes on
    EXPECT_EQ(ask(RestartDeviceCommand, 0x00A1B2C3), 1u);
    EXPECT_EQ(ask(RestartAllDevicesCommand), 1u);
    EXPECT_EQ(ask(RemoveUnusedDevicesCommand), 1u);
    EXPECT_EQ(ask(StopCommand), 1u);
    ASSERT_EQ(helperExit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(helperExit.get(), 0);
    EXPECT_EQ(tree.events(), (std::vector<std::string>{
                                 "restart " + tokenReaderId("00A1B2C3"), "sleep 1000",
                                 "restart " + tokenReaderId("00A1B2C3"), "sleep 1000",
                                 "restart " + tokenReaderId("0000BEEF"), "sleep 1000",
                                 "remove " + tokenUsbDeviceId("0BADF00D"),
                                 "remove " + tokenReaderId("0BADF00D"),
                             }));
}

TEST_F(ServerLoop, FailedActionsAnswerTwo) {
    tree.failGetClassDevs(5);
    EXPECT_EQ(ask(RestartDeviceCommand, 0x00A1B2C3), 2u);
    EXPECT_EQ(ask(RestartAllDevicesCommand), 2u);
    EXPECT_EQ(ask(RemoveUnusedDevicesCommand), 2u);
    EXPECT_EQ(ask(StopCommand), 1u);
    EXPECT_EQ(helperExit.get(), 0);
}

TEST_F(ServerLoop, IgnoresTheArgumentOfCommandsThatDoNotUseIt) {
    EXPECT_EQ(ask(RestartAllDevicesCommand, 0xFFFFFFFF), 1u);
    // Had the argument been used as a serial, FFFFFFFF would match no reader and leave no events.
    EXPECT_EQ(tree.events().size(), 4u);  // both readers, each with its pause
}

TEST_F(ServerLoop, EndsWithOneWhenTheWorkstationClosesItsEnd) {
    server->close();
    ASSERT_EQ(helperExit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(helperExit.get(), 1);
}

}  // namespace
