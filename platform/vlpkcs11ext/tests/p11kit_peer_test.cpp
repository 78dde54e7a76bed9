// GnuTLS's p11tool loads the module through p11-kit, which hands
// C_Initialize other arguments than the workstation does (no leave to start
// threads), and lists the bus's tokens as an independent client.
#include "platform/tokenbus/token_bus.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(P11KitPeer, P11toolLoadsTheModuleAndListsThePresentTokens) {
    vltest::TempDir tmp;
    const std::string busDir = tmp.file("bus");
    auto bus = tokenbus::Bus::open(busDir);
    tokenbus::TokenSpec spec;
    spec.serial = "C0FFEE";
    spec.label = "Peer token";
    bus->createToken(spec);
    spec.serial = "AB";
    spec.label = "Away";
    spec.plugged = false;
    bus->createToken(spec);

    vltest::ProcessOptions o;
    o.env["VLTOKEN_BUS"] = busDir;
    o.env["HOME"] = tmp.path();
    o.workDir = tmp.path();
    const std::string module = vltest::buildDir() + "/platform/vlpkcs11ext/libvlpkcs11ext.so";
    auto listed = vltest::runProcess({"p11tool", "--provider", module, "--list-tokens"}, o);
    ASSERT_EQ(0, listed.exitCode) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find("Label: Peer token"));
    EXPECT_NE(std::string::npos, listed.out.find("Serial: 00C0FFEE"));
    EXPECT_NE(std::string::npos, listed.out.find("Manufacturer: VL simulated tokens"));
    EXPECT_EQ(std::string::npos, listed.out.find("Away"));  // unplugged: no token to show
}

}  // namespace
