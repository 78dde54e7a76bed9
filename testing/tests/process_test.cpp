/*
 * Exercises the test helpers themselves: running a child process, calling openssl with the peer
 * GOST configuration, and turning hex text into bytes and back.
 */
#include "testing/hex.h"
#include "testing/paths.h"
#include "testing/process.h"

#include <gtest/gtest.h>

using namespace vltest;

TEST(TestingSupport, RunProcessCollectsOutputsAndExitCode) {
    ProcessOptions options;
    options.input = std::string(200000, 'x');  // larger than a pipe buffer
    options.env["VL_PROBE"] = "42";
    // Each channel carries its own value, so swapped or cut-off output shows; wc can count 200000
    // only if the whole input got through.
    auto r = runProcess({"sh", "-c", "wc -c; echo \"$VL_PROBE\" >&2; exit 3"}, options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "200000\n");
    EXPECT_EQ(r.err, "42\n");
}

TEST(TestingSupport, GostPeerEngineAnswersAKnownDigest) {
    // Streebog-256 of "abc" as Debian's GOST engine computes it.
    auto r = runOpenssl(gostPeerOpensslConf(), {"dgst", "-md_gost12_256", "-r"}, "abc");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 64), "4e2919cf137ed41ec4fb6270c61826cc4fffb660341e0af3688cd0626d23b481");
}

TEST(TestingSupport, HexRoundTrip) {
    EXPECT_EQ(toHex(fromHex("00 0A:ff\nB0")), "000affb0");
    EXPECT_EQ(toHex(reversed(fromHex("0102"))), "0201");
    // Three digits leave half a byte over.
    EXPECT_THROW(fromHex("abc"), std::invalid_argument);
}
