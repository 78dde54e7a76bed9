// Kuznyechik building blocks against the published transformation examples.
#include "vlcrypt/kuznyechik_core.h"
#include "vlcrypt/kuznyechik_plain.h"

#include "testing/hex.h"

#include <gtest/gtest.h>

#include <set>

using vltest::fromHex;
using vltest::toHex;

namespace {

// One application of a transformation, with both blocks as 32 hex digits.
struct StepCase {
    const char *in;
    const char *out;
};

// Runs step in place on a fresh copy of each case's input. The lists form chains, where one case's
// output is the next case's input, but each case starts from its own listed value, so one mismatch
// does not spread to the cases after it.
void checkChain(void (*step)(std::uint8_t *), const std::vector<StepCase> &cases) {
    for (const auto &c : cases) {
        auto b = fromHex(c.in);
        step(b.data());
        EXPECT_EQ(toHex(b), c.out) << "input " << c.in;
    }
}

TEST(KuznyechikCore, TransformsMatchPublishedExamples) {
    checkChain(vlcrypt::kuz::apply_s, {{"ffeeddccbbaa99881122334455667700", "b66cd8887d38e8d77765aeea0c9a7efc"},
                                       {"b66cd8887d38e8d77765aeea0c9a7efc", "559d8dd7bd06cbfe7e7b262523280d39"},
                                       {"559d8dd7bd06cbfe7e7b262523280d39", "0c3322fed531e4630d80ef5c5a81c50b"},
                                       {"0c3322fed531e4630d80ef5c5a81c50b", "23ae65633f842d29c5df529c13f5acda"}});
    // R moves each byte one place towards the end and puts a newly mixed byte in front. In the
    // first case the 01 goes from byte 14 to byte 15, and its coefficient 0x94 appears as byte 0.
    checkChain(vlcrypt::kuz::apply_r, {{"00000000000000000000000000000100", "94000000000000000000000000000001"},
                                       {"94000000000000000000000000000001", "a5940000000000000000000000000000"},
                                       {"a5940000000000000000000000000000", "64a59400000000000000000000000000"},
                                       {"64a59400000000000000000000000000", "0d64a594000000000000000000000000"}});
    // L is defined as sixteen rounds of R; this chain starts from the third R output above.
    checkChain(vlcrypt::kuz::apply_l, {{"64a59400000000000000000000000000", "d456584dd0e3e84cc3166e4b7fa2890d"},
                                       {"d456584dd0e3e84cc3166e4b7fa2890d", "79d26221b87b584cd42fbc4ffea5de9a"},
                                       {"79d26221b87b584cd42fbc4ffea5de9a", "0e93691a0cfc60408b7b68f66b513c13"},
                                       {"0e93691a0cfc60408b7b68f66b513c13", "e6a8094fee0aa204fd97bcb0b44b8580"}});
}

TEST(KuznyechikCore, SboxIsAPermutationAndInverseUndoesIt) {
    const auto &t = vlcrypt::kuz::tables();
    // A set drops duplicates, so a size of 256 means that no value of pi repeats.
    std::set<int> seen(t.pi, t.pi + 256);
    EXPECT_EQ(seen.size(), 256u);
    // With 256 distinct values in pi, this loop reaches each entry of pi_inv once.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t.pi_inv[t.pi[i]], i);
}

TEST(KuznyechikCore, KeyScheduleAndConstantsMatchPublishedExample) {
    const auto &t = vlcrypt::kuz::tables();
    const char *constants[] = {"6ea276726c487ab85d27bd10dd849401", "dc87ece4d890f4b3ba4eb92079cbeb02",
                               "b2259a96b4d88e0be7690430a44f7f03", "7bcd1b0b73e32ba5b79cb140f2551504",
                               "156f6d791fab511deabb0c502fd18105", "a74af7efab73df160dd208608b9efe06",
                               "c9e8819dc73ba5ae50f5b570561a6a07", "f6593616e6055689adfba18027aa2a08"};
    // Index 0 holds C1. The schedule uses 32 constants in all; these first eight turn K1 and K2
    // into K3 and K4.
    for (int i = 0; i < 8; ++i) {
        std::uint8_t c[16];
        vlcrypt::kuz::store(c, t.c[i]);
        EXPECT_EQ(toHex(c, 16), constants[i]) << "C" << i + 1;
    }
    // K1 and K2 are the two halves of the key itself, so derivation first shows in K3.
    const char *keys[] = {"8899aabbccddeeff0011223344556677", "fedcba98765432100123456789abcdef",
                          "db31485315694343228d6aef8cc78c44", "3d4553d8e9cfec6815ebadc40a9ffd04",
                          "57646468c44a5e28d3e59246f429f1ac", "bd079435165c6432b532e82834da581b",
                          "51e640757e8745de705727265a0098b1", "5a7925017b9fdd3ed72a91a22286f984",
                          "bb44e25378c73123a5f32f73cdb6e517", "72e9dd7416bcf45b755dbaa88e4a4043"};
    auto key = fromHex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
    vlcrypt::kuz::Block rk[10];
    vlcrypt::kuz::expand_key(key.data(), rk);
    for (int i = 0; i < 10; ++i) {
        std::uint8_t k[16];
        vlcrypt::kuz::store(k, rk[i]);
        EXPECT_EQ(toHex(k, 16), keys[i]) << "K" << i + 1;
    }
}

TEST(KuznyechikCore, PlainCipherEncryptsPublishedBlockAndTablesInvertEachOther) {
    auto key = fromHex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
    auto pt = fromHex("1122334455667700ffeeddccbbaa9988");
    vlcrypt::KuznyechikPlain::Schedule s;
    // The schedule has to be filled before encrypt reads it.
    vlcrypt::KuznyechikPlain::set_key(s, key.data());
    std::uint8_t ct[16];
    vlcrypt::KuznyechikPlain::encrypt(s, pt.data(), ct);
    EXPECT_EQ(toHex(ct, 16), "7f679d90bebc24305a468d42b9d4edcd");

    // The L^-1 table undoes L; the inverse-round table is L^-1 after S^-1.
    const auto &t = vlcrypt::kuz::tables();
    vlcrypt::kuz::Block x = vlcrypt::kuz::load(pt.data());
    std::uint8_t back[16];
    // The ls table applies S and then L, so undoing L leaves S(x), not x; the expected value
    // therefore comes from apply_s.
    vlcrypt::kuz::store(back, vlcrypt::kuz::lookup16(t.il, vlcrypt::kuz::lookup16(t.ls, x)));
    std::uint8_t sx[16];
    // apply_s overwrites its argument, and pt is needed again below.
    std::copy(pt.begin(), pt.end(), sx);
    vlcrypt::kuz::apply_s(sx);
    EXPECT_EQ(toHex(back, 16), toHex(sx, 16));
    std::uint8_t sinv[16];
    // S^-1 is done here byte by byte through pi_inv, so the combined ils lookup is compared with
    // its two steps taken apart.
    for (int i = 0; i < 16; ++i) sinv[i] = t.pi_inv[pt[i]];
    vlcrypt::kuz::store(back, vlcrypt::kuz::lookup16(t.ils, x));
    std::uint8_t expected[16];
    vlcrypt::kuz::store(expected, vlcrypt::kuz::lookup16(t.il, vlcrypt::kuz::load(sinv)));
    EXPECT_EQ(toHex(back, 16), toHex(expected, 16));
}

}  // namespace
