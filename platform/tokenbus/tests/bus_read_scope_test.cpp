/*
 * Tests which commits are visible to reads made while a ReadScope is alive. Two Bus objects opened
 * on the same folder act as two processes: one changes the plugged flag of token A1, the other
 * reads it back. Together the tests fix when a snapshot begins and what ends it, and show that a
 * nested scope, a connection of its own or another thread leaves it standing.
 */
#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tokenbus;

namespace {

class ReadScopeTest : public ::testing::Test {
protected:
    vltest::TempDir tmp;
    std::string dir = tmp.file("bus");
    std::unique_ptr<Bus> bus = Bus::open(dir);
    std::unique_ptr<Bus> otherProcess = Bus::open(dir);  // connections of its own, as another process has

    void SetUp() override {
        TokenSpec spec;
        spec.serial = "A1";
        bus->createToken(spec);
    }

    bool pluggedAsSeen() { return bus->token("A1")->plugged; }
};

TEST_F(ReadScopeTest, TheReadsOfAScopeSeeOneSnapshotUntilTheThreadWrites) {
    {
        ReadScope reads(bus->database());
        EXPECT_TRUE(pluggedAsSeen());
        otherProcess->unplug("A1");
        EXPECT_TRUE(pluggedAsSeen()) << "a read of the scope saw a commit made after its first read";

        // A write of this thread ends the snapshot: what follows sees it and what came before.
        bus->addFailure({"A1", "C_Login", -1, 0x30, 1});
        // This read sees the earlier unplug and also starts the next snapshot, which is why the
        // plug that follows stays hidden from the read after it.
        EXPECT_FALSE(pluggedAsSeen());
        otherProcess->plug("A1");
        EXPECT_FALSE(pluggedAsSeen());
        // So does a failure used up: a write, although the caller only asked.
        EXPECT_EQ(0x30u, bus->takeFailure("000000A1", "C_Login", -1));
        EXPECT_TRUE(pluggedAsSeen());

        otherProcess->unplug("A1");
        EXPECT_TRUE(pluggedAsSeen());
    }
    EXPECT_FALSE(pluggedAsSeen()) << "the scope's snapshot outlived the scope";
}

TEST_F(ReadScopeTest, AScopeInsideAnotherKeepsTheOuterSnapshot) {
    ReadScope outer(bus->database());
    EXPECT_TRUE(pluggedAsSeen());
    otherProcess->unplug("A1");
    {
        ReadScope inner(bus->database());
        EXPECT_TRUE(pluggedAsSeen());
    }
    EXPECT_TRUE(pluggedAsSeen()) << "the inner scope ended the outer one's read";
}

TEST_F(ReadScopeTest, AConnectionOfItsOwnSeesTheLatestCommitAndLeavesTheScopeAlone) {
    ReadScope reads(bus->database());
    EXPECT_TRUE(pluggedAsSeen());
    otherProcess->unplug("A1");
    {
        // OwnConnection keeps this read off the connection that holds the scope's snapshot, so it
        // finds the committed 0 while the scope still reports plugged.
        Connection own(bus->database(), Connection::OwnConnection{});
        Statement st(own, "SELECT plugged FROM tokens WHERE serial = '000000A1'");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(0, st.integer(0));
    }
    EXPECT_TRUE(pluggedAsSeen()) << "the scope's snapshot ended";
}

TEST_F(ReadScopeTest, ReadsOutsideAScopeAndOnOtherThreadsSeeEachCommit) {
    ReadScope reads(bus->database());
    EXPECT_TRUE(pluggedAsSeen());
    otherProcess->unplug("A1");
    // Starts at the value the check below rejects, so only a real read on the thread can make it
    // pass.
    bool seenElsewhere = true;
    std::thread([&] { seenElsewhere = bus->token("A1")->plugged; }).join();
    EXPECT_FALSE(seenElsewhere);
    EXPECT_FALSE(otherProcess->token("A1")->plugged);
}

}  // namespace
