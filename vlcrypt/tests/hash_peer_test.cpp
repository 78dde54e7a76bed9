// Every hash against independent implementations: libgcrypt and nettle
// in-process on every length from 0 to 300 and on piece patterns that cross
// block boundaries, Debian's GOST engine in one openssl process per hash.
#include "vlcrypt/tests/hash_test_support.h"
#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <nettle/gosthash94.h>
#include <nettle/streebog.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vltest::Bytes;
using vltest::toHex;

// size has to equal the digest length of gcryptAlgo, because gcry_md_hash_buffer takes no output
// length and writes the whole digest into a buffer of this many bytes.
struct HashKind {
    int type;
    size_t size;
    int gcryptAlgo;
    const char *engineName;
};

// GOST 34.11-94 depends on its S-box, so the libgcrypt id and the nettle functions below both name
// the CP parameter set; another set gives different digests for the same message.
const HashKind kKinds[] = {
    {VL_CRYPT_HASH_GOST94, 32, GCRY_MD_GOSTR3411_CP, "md_gost94"},
    {VL_CRYPT_HASH_STREEBOG256, 32, GCRY_MD_STRIBOG256, "md_gost12_256"},
    {VL_CRYPT_HASH_STREEBOG512, 64, GCRY_MD_STRIBOG512, "md_gost12_512"},
};

// Feeds the whole message in one update and cuts the 64-byte buffer down to 32 for the short
// hashes, so the hex has 64 or 128 characters and compares directly with the others. A type that
// matches neither test is hashed as Streebog-512.
std::string nettleDigest(int type, const Bytes &msg) {
    Bytes out(64);
    if (type == VL_CRYPT_HASH_GOST94) {
        gosthash94cp_ctx c;
        gosthash94cp_init(&c);
        gosthash94cp_update(&c, msg.size(), msg.data());
        gosthash94cp_digest(&c, 32, out.data());
        out.resize(32);
    } else if (type == VL_CRYPT_HASH_STREEBOG256) {
        streebog256_ctx c;
        streebog256_init(&c);
        streebog256_update(&c, msg.size(), msg.data());
        streebog256_digest(&c, 32, out.data());
        out.resize(32);
    } else {
        streebog512_ctx c;
        streebog512_init(&c);
        streebog512_update(&c, msg.size(), msg.data());
        streebog512_digest(&c, 64, out.data());
    }
    return toHex(out);
}

struct HashPeer : ::testing::Test {
    static void SetUpTestSuite() {
        // libgcrypt wants its version check before other use, and secure memory has to be switched
        // off before initialization is declared finished, so these three calls keep this order.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    void SetUp() override {
        vl_crypt_config cfg{nullptr, nullptr};
        ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
        message.resize(300);
        // Each test gets a fresh fixture with the same fixed seed, so the 300 bytes are identical
        // from test to test and a failing length can be reproduced.
        for (auto &b : message) b = static_cast<std::uint8_t>(rng());
    }
    void TearDown() override { vl_crypt_destroy(ctx); }

    std::string ours(int type, const Bytes &msg, const std::vector<size_t> &pieces) {
        return vlcrypt_test::hashInPieces(ctx, type, msg, pieces);
    }

    std::mt19937 rng{61986};
    Bytes message;
    vl_crypt_ctx *ctx = nullptr;
};

TEST_F(HashPeer, EveryLengthUpTo300AgainstLibgcryptAndNettle) {
    for (const HashKind &k : kKinds) {
        for (size_t len = 0; len <= message.size(); ++len) {
            const Bytes m(message.begin(), message.begin() + len);
            Bytes g(k.size);
            gcry_md_hash_buffer(k.gcryptAlgo, g.data(), m.data(), m.size());
            const std::string want = toHex(g);
            // A piece size of len + 1 is at least as long as the message and stays non-zero at
            // length 0.
            ASSERT_EQ(ours(k.type, m, {len + 1}), want) << k.engineName << " len " << len;
            ASSERT_EQ(nettleDigest(k.type, m), want) << k.engineName << " len " << len;
        }
    }
}

TEST_F(HashPeer, PiecesCrossingBlockBoundariesAgainstLibgcrypt) {
    // Blocks are 32 bytes for GOST 34.11-94 and 64 for Streebog. The sizes fall just beside those
    // boundaries, and 7 + 25 lands exactly on 32 after a partial fill.
    const std::vector<std::vector<size_t>> patterns = {{1}, {7, 25}, {31}, {33}, {63}, {65}, {64, 1}, {100, 3}};
    for (const HashKind &k : kKinds) {
        for (size_t len : {31u, 32u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 255u, 256u, 300u}) {
            const Bytes m(message.begin(), message.begin() + len);
            Bytes g(k.size);
            gcry_md_hash_buffer(k.gcryptAlgo, g.data(), m.data(), m.size());
            for (const auto &p : patterns) ASSERT_EQ(ours(k.type, m, p), toHex(g)) << k.engineName << " len " << len;
            // The same message through a copy taken half way.
            vl_crypt_hash_obj *h = nullptr, *copy = nullptr;
            ASSERT_EQ(vl_crypt_hash_create(ctx, k.type, &h), VL_CRYPT_OK);
            ASSERT_EQ(vl_crypt_hash_init(h), VL_CRYPT_OK);
            // At len 65 the copy is taken after 32 bytes: a complete GOST 34.11-94 block, but only
            // half a Streebog block that still has to be buffered.
            vl_crypt_hash_update(h, m.data(), len / 2);
            ASSERT_EQ(vl_crypt_hash_dup(h, &copy), VL_CRYPT_OK);
            // The source goes away before the copy is used, so a copy that shared its state would
            // not survive this step.
            vl_crypt_hash_destroy(h);
            // Subtracting keeps the odd byte: len 31 splits into 15 and 16.
            vl_crypt_hash_update(copy, m.data() + len / 2, len - len / 2);
            unsigned char out[64];
            size_t outLen = sizeof out;
            ASSERT_EQ(vl_crypt_hash_final(copy, out, &outLen), VL_CRYPT_OK);
            EXPECT_EQ(toHex(out, outLen), toHex(g));
            vl_crypt_hash_destroy(copy);
        }
    }
}

// Blocks of all-ones bytes followed by a block of value 1 make the checksum
// addition carry through every word and wrap; random messages almost never do.
TEST_F(HashPeer, ChecksumCarriesThroughEveryWordAgainstLibgcryptAndNettle) {
    std::vector<Bytes> messages;
    for (size_t block : {32u, 64u}) {
        // The checksum is little-endian, so a first byte of 1 gives the block the value 1. With
        // 32-byte blocks, 2^256 - 1 plus 1 wraps to 0.
        Bytes ones(block, 0xff), one(block, 0);
        one[0] = 0x01;
        Bytes m = ones;
        m.insert(m.end(), one.begin(), one.end());
        messages.push_back(m);                        // sum wraps to zero
        m.insert(m.end(), ones.begin(), ones.end());  // and runs on
        messages.push_back(m);
        // GOST 34.11-94 pads the tail with zeros to the value 1. Streebog appends its own 0x01
        // byte, making 257, so its sum wraps to 256.
        m = ones;
        m.push_back(0x01);  // the carry comes from the padded last block
        messages.push_back(m);
        // Adding all-ones to all-ones with a carry in gives all-ones again and a carry out, a case
        // that a test for a sum smaller than its operand would miss.
        messages.push_back(Bytes(3 * block + 5, 0xff));
    }
    for (const HashKind &k : kKinds) {
        for (const Bytes &m : messages) {
            Bytes g(k.size);
            gcry_md_hash_buffer(k.gcryptAlgo, g.data(), m.data(), m.size());
            EXPECT_EQ(ours(k.type, m, {m.size() + 1}), toHex(g)) << k.engineName << " len " << m.size();
            EXPECT_EQ(nettleDigest(k.type, m), toHex(g)) << k.engineName << " len " << m.size();
        }
    }
}

TEST_F(HashPeer, DebianGostEngineInOneProcessPerHash) {
    vltest::TempDir dir;
    std::vector<std::string> files;
    std::vector<size_t> lengths;
    // Every length from 0 to 70, then steps of 23: 93, 116 and so on, ending exactly on 300.
    for (size_t len = 0; len <= message.size(); len += (len < 70 ? 1 : 23)) lengths.push_back(len);
    for (size_t len : lengths) {
        files.push_back(dir.file("m" + std::to_string(len)));
        vltest::writeFile(files.back(), std::string(message.begin(), message.begin() + len));
    }
    for (const HashKind &k : kKinds) {
        // With -r each output line is the digest followed by the file name, in argument order, so
        // line i belongs to lengths[i]. Reading two words per line relies on paths without spaces.
        std::vector<std::string> args = {"dgst", std::string("-") + k.engineName, "-r"};
        args.insert(args.end(), files.begin(), files.end());
        auto r = vltest::runOpenssl(vltest::gostPeerOpensslConf(), args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream lines(r.out);
        for (size_t i = 0; i < lengths.size(); ++i) {
            std::string digest, name;
            // The line is consumed before the skip below; skipping first would pair each later
            // digest with the wrong length.
            ASSERT_TRUE(lines >> digest >> name);
            // Debian's engine gives GOST R 34.11-94 of the empty message a
            // value that the published one and libgcrypt, nettle, GnuTLS and
            // Botan all contradict; that single case is checked elsewhere.
            if (k.type == VL_CRYPT_HASH_GOST94 && lengths[i] == 0) continue;
            const Bytes m(message.begin(), message.begin() + lengths[i]);
            EXPECT_EQ(ours(k.type, m, {lengths[i] + 1}), digest) << k.engineName << " len " << lengths[i];
        }
    }
}

}  // namespace
