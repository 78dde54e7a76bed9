// Modes and MACs against Debian's GOST engine in separate openssl processes:
// one process per cipher over a long random stream, whose prefixes and call
// splits stand for many messages.
#include "vlcrypt/tests/cipher_test_support.h"

#include "testing/paths.h"
#include "testing/process.h"

#include <gtest/gtest.h>

#include <random>

using namespace vlcrypt_test;
using vltest::toHex;

namespace {

Bytes toBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Runs the peer as one openssl process per enc or mac call and feeds it the data on standard
// input. Keys and IVs go on the command line in hex.
struct Engine : ::testing::Test {
    Bytes random(std::size_t n) {
        Bytes b(n);
        for (auto &x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    }
    Bytes enc(const std::string &cipher, const Bytes &key, const Bytes &iv, const Bytes &data) {
        // Without -nopad the block modes would append a padding block and the output would no
        // longer have the length of the input.
        std::vector<std::string> args = {"enc", "-" + cipher, "-K", toHex(key), "-nopad"};
        // ECB has no IV, so the option is left out altogether rather than passed with an empty
        // value.
        if (!iv.empty()) {
            args.push_back("-iv");
            args.push_back(toHex(iv));
        }
        auto r = vltest::runOpenssl(vltest::gostPeerOpensslConf(), args, std::string(data.begin(), data.end()));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return toBytes(r.out);
    }
    std::string mac(const std::string &name, const Bytes &key, const Bytes &msg) {
        auto r = vltest::runOpenssl(vltest::gostPeerOpensslConf(),
                                    {"dgst", "-mac", name, "-macopt", "hexkey:" + toHex(key)},
                                    std::string(msg.begin(), msg.end()));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto eq = r.out.find("= ");
        // The MAC is the text between "= " and the end of the line. If the marker is missing, the
        // whole output is returned, so the failed comparison shows what openssl printed.
        return eq == std::string::npos ? r.out : r.out.substr(eq + 2, r.out.find('\n') - eq - 2);
    }
    // The fixed seed makes every run use the same keys, lengths and splits, so a failure can be
    // repeated.
    std::mt19937 rng{777};
    LibraryContext lib;
};

struct EngineCipher {
    const char *name;
    CipherSpec spec;
    std::size_t iv_len;
    bool blocks_only;
};

const EngineCipher kCiphers[] = {
    {"gost89", {VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MODE_CFB}, 8, false},  // the engine defaults to param-Z
    {"gost89-cnt", {VL_CRYPT_CIPHER_GOST89_CPRO_A, VL_CRYPT_MODE_CNT}, 8, false},
    {"gost89-cnt-12", {VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MODE_CNT}, 8, false},
    {"kuznyechik-ecb", {VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_ECB}, 0, true},
    {"kuznyechik-cbc", {VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CBC}, 16, true},
    {"kuznyechik-cfb", {VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CFB}, 16, false},
    {"kuznyechik-ofb", {VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_OFB}, 16, false},
    {"kuznyechik-ctr", {VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CTR}, 8, false},
    {"magma-ctr", {VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MODE_CTR}, 4, false},
    {"magma-cbc", {VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MODE_CBC}, 8, true},
    // Default sections: 4096 bytes for Kuznyechik, 1024 for Magma.
    {"kuznyechik-ctr-acpkm", {VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CTR, VL_CRYPT_MESHING_ACPKM}, 8, false},
    {"magma-ctr-acpkm", {VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MODE_CTR, VL_CRYPT_MESHING_ACPKM}, 4, false},
};

// In each of these modes the ciphertext of a prefix is the prefix of the ciphertext. One long
// output from the engine therefore gives the expected value for every shorter length.
TEST_F(Engine, EveryModeMatchesOnPrefixesAndSplitsOfALongStream) {
    for (const EngineCipher &c : kCiphers) {
        // 4096 + 640 bytes take the stream past the 4096-byte Kuznyechik section and through four
        // section ends of the 1024-byte ciphers.
        Bytes key = random(32), iv = random(c.iv_len), data = random(4096 + 16 * 40);
        Bytes expected = enc(c.name, key, iv, data);
        ASSERT_EQ(expected.size(), data.size()) << c.name;
        std::size_t block = c.spec.type == VL_CRYPT_CIPHER_KUZNYECHIK ? 16 : 8;
        for (int round = 0; round < 12; ++round) {
            // Round 0 covers the whole stream; later rounds pick a random shorter length. For the
            // block modes it is rounded down, so 4735 becomes 4720 with 16-byte blocks.
            std::size_t len = round == 0 ? data.size() : rng() % data.size();
            if (c.blocks_only) len -= len % block;
            // Block modes get calls of 1 to 70 whole blocks; the others get 1 to 300 bytes, which
            // mostly end inside a block.
            std::size_t chunk = c.blocks_only ? block * (1 + rng() % 70) : 1 + rng() % 300;
            Bytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
            std::string want = toHex(expected.data(), len);
            SCOPED_TRACE(::testing::Message() << c.name << " len " << len << " chunk " << chunk);
            EXPECT_EQ(toHex(runCipher(lib.get(), c.spec, key, iv, prefix, false, chunk)), want);
            // Decryption starts from the engine's ciphertext, not from our own, so an error common
            // to both directions cannot cancel out.
            Bytes ct(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(len));
            EXPECT_EQ(toHex(runCipher(lib.get(), c.spec, key, iv, ct, true, chunk)), toHex(prefix));
        }
    }
}

TEST_F(Engine, MacsMatchAcrossBlockAndSectionBoundaries) {
    struct Mac {
        const char *name;
        MacSpec spec;
        std::size_t len;
    };
    const Mac macs[] = {{"gost-mac", {VL_CRYPT_CIPHER_GOST89_CPRO_A}, 4},
                        {"gost-mac-12", {VL_CRYPT_CIPHER_GOST89_Z}, 4},
                        {"magma-mac", {VL_CRYPT_CIPHER_MAGMA}, 8},
                        {"kuznyechik-mac", {VL_CRYPT_CIPHER_KUZNYECHIK}, 16}};
    for (const Mac &m : macs)
        for (std::size_t len : {std::size_t(0), std::size_t(1), std::size_t(8), std::size_t(16), std::size_t(17),
                                std::size_t(1025), std::size_t(2100 + rng() % 100)}) {
            Bytes key = random(32), msg = random(len);
            std::string want = mac(m.name, key, msg);
            SCOPED_TRACE(::testing::Message() << m.name << " len " << len);
            // The message is passed in pieces of 1 to 50 bytes, so the buffering of incomplete
            // blocks is tested along with the result.
            EXPECT_EQ(toHex(runMac(lib.get(), m.spec, key, {}, msg, m.len, 1 + rng() % 50)), want);
        }
}

}  // namespace
