// A private bus for the tests that run another program against the module:
// a token plugged in ("Peer token", serial 00C0FFEE) and one away ("Away").
#pragma once

#include "platform/tokenbus/token_bus.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vlp11test {

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = tokenbus::Bus::open(busDir);
        tokenbus::TokenSpec spec;
        spec.serial = "C0FFEE";
        spec.label = "Peer token";
        bus->createToken(spec);
        spec.serial = "AB";
        spec.label = "Away";
        spec.plugged = false;
        bus->createToken(spec);
    }

    // Runs the program on the bus, in the test's folder.
    vltest::ProcessResult run(const std::vector<std::string> &args) {
        vltest::ProcessOptions o;
        o.env["VLTOKEN_BUS"] = busDir;
        o.env["HOME"] = tmp.path();
        o.workDir = tmp.path();
        return vltest::runProcess(args, o);
    }

    vltest::TempDir tmp;
    std::string busDir = tmp.file("bus");
    std::string module = vltest::buildDir() + "/platform/vlpkcs11ext/libvlpkcs11ext.so";
    std::unique_ptr<tokenbus::Bus> bus;
};

}  // namespace vlp11test
