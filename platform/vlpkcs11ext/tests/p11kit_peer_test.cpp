// GnuTLS's p11tool loads the module through p11-kit, which hands
// C_Initialize other arguments than the workstation does (no leave to start
// threads), and lists the bus's tokens as an independent client.
#include "peer_fixture.h"

namespace vlp11test {
namespace {

using P11KitPeer = PeerTest;

TEST_F(P11KitPeer, P11toolLoadsTheModuleAndListsThePresentTokens) {
    auto listed = run({"p11tool", "--provider", module, "--list-tokens"});
    ASSERT_EQ(0, listed.exitCode) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find("Label: Peer token"));
    EXPECT_NE(std::string::npos, listed.out.find("Serial: 00C0FFEE"));
    EXPECT_NE(std::string::npos, listed.out.find("Manufacturer: VL simulated tokens"));
    EXPECT_EQ(std::string::npos, listed.out.find("Away"));  // unplugged: no token to show
}

}  // namespace
}  // namespace vlp11test
