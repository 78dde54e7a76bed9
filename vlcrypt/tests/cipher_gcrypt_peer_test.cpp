// GOST 28147-89 modes and MAC against libgcrypt, on many random keys, IVs,
// lengths and call splits, for every S-box set.
#include "vlcrypt/tests/cipher_test_support.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace vlcrypt_test;
using vltest::toHex;

namespace {

// Each row pairs the library's cipher type with the OID string that makes libgcrypt load an S-box
// set. Both halves of a row have to select the same tables, or every comparison made for that row
// fails.
struct SboxSet {
    int type;
    const char *oid;
};
const SboxSet kSets[] = {{VL_CRYPT_CIPHER_GOST89_Z, "1.2.643.7.1.2.5.1.1"}, {VL_CRYPT_CIPHER_GOST89_CPRO_A, "1.2.643.2.2.31.1"},
                         {VL_CRYPT_CIPHER_GOST89_CPRO_B, "1.2.643.2.2.31.2"}, {VL_CRYPT_CIPHER_GOST89_CPRO_C, "1.2.643.2.2.31.3"},
                         {VL_CRYPT_CIPHER_GOST89_CPRO_D, "1.2.643.2.2.31.4"}};

struct Gcrypt : ::testing::Test {
    static void SetUpTestSuite() {
        // The version check comes first because it initialises libgcrypt. Secure memory is turned
        // off before initialisation is declared finished, since that setting belongs to the
        // start-up phase.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    Bytes random(std::size_t n) {
        Bytes b(n);
        for (auto &x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    }
    // GoogleTest builds a new fixture object for each test, so both tests start from the same seed
    // and draw the same inputs whichever order they run in.
    std::mt19937 rng{424242};
    LibraryContext lib;
};

Bytes gcryptCipher(int algo, int mode, const char *oid, const Bytes &key, const Bytes &iv, const Bytes &data,
                   bool decrypt) {
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, algo, mode, 0), 0u);
    EXPECT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(oid), std::strlen(oid)), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    // CTR loads its starting counter block through a call of its own. For ECB the IV is empty and
    // neither call is made.
    if (mode == GCRY_CIPHER_MODE_CTR)
        gcry_cipher_setctr(h, iv.data(), iv.size());
    else if (!iv.empty())
        gcry_cipher_setiv(h, iv.data(), iv.size());
    Bytes out(data.size());
    // An empty vector may have a null data pointer, so a length of 0 skips the cipher call and the
    // result is simply empty.
    if (!data.empty()) {
        EXPECT_EQ(decrypt ? gcry_cipher_decrypt(h, out.data(), out.size(), data.data(), data.size())
                          : gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size()),
                  0u);
    }
    gcry_cipher_close(h);
    return out;
}

TEST_F(Gcrypt, EveryModeMatchesOnRandomInputsAndSplits) {
    struct Mode {
        int ours;
        int meshing;
        int algo;
        int gmode;
        // Set for ECB and CBC, which take whole 8-byte blocks here; it constrains both the total
        // length and the chunk size below.
        bool blocks_only;
    };
    const Mode modes[] = {
        {VL_CRYPT_MODE_ECB, VL_CRYPT_MESHING_NONE, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, true},
        {VL_CRYPT_MODE_CBC, VL_CRYPT_MESHING_NONE, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CBC, true},
        {VL_CRYPT_MODE_CFB, VL_CRYPT_MESHING_NONE, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CFB, false},
        {VL_CRYPT_MODE_CFB, VL_CRYPT_MESHING_DEFAULT, GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, false},
        {VL_CRYPT_MODE_OFB, VL_CRYPT_MESHING_NONE, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_OFB, false},
        {VL_CRYPT_MODE_CTR, VL_CRYPT_MESHING_NONE, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CTR, false},
    };
    for (const SboxSet &set : kSets)
        for (const Mode &m : modes)
            for (int round = 0; round < 6; ++round) {
                // Rounds 0 to 2 use 0 to 300 bytes, rounds 3 to 5 use 1024 to 3523. A section is
                // 1024 bytes, so the longest inputs cross the boundaries at 1024, 2048 and 3072.
                std::size_t len = round < 3 ? rng() % 301 : 1024 + rng() % 2500;  // meshing across sections
                if (m.blocks_only) len -= len % 8;
                Bytes key = random(32), data = random(len);
                Bytes iv = random(m.ours == VL_CRYPT_MODE_CTR ? 4 : m.ours == VL_CRYPT_MODE_ECB ? 0 : 8);
                Bytes peer_iv = iv;
                // The library takes a 4-byte IV in CTR mode, while libgcrypt wants the full 8-byte
                // counter block. The missing half is filled with zeros on the right, and only the
                // peer gets the padded copy.
                if (m.ours == VL_CRYPT_MODE_CTR) peer_iv.resize(8, 0);
                Bytes expected = gcryptCipher(m.algo, m.gmode, set.oid, key, peer_iv, data, false);
                CipherSpec spec{set.type, m.ours, m.meshing};
                // Block modes get chunks of 8 to 72 bytes in steps of 8, so no call ends inside a
                // block. The others get 1 to 37 bytes, which forces the library to carry a partly
                // used block from one call to the next.
                std::size_t chunk = m.blocks_only ? 8 * (1 + rng() % 9) : 1 + rng() % 37;
                SCOPED_TRACE(::testing::Message() << "type " << set.type << " mode " << m.ours << " meshing " << m.meshing
                                                  << " len " << len << " chunk " << chunk);
                EXPECT_EQ(toHex(runCipher(lib.get(), spec, key, iv, data, false)), toHex(expected));
                EXPECT_EQ(toHex(runCipher(lib.get(), spec, key, iv, data, false, chunk)), toHex(expected));
                // Decryption starts from the peer's ciphertext rather than our own, so an error
                // that cancels out between our two directions would still show.
                EXPECT_EQ(toHex(runCipher(lib.get(), spec, key, iv, expected, true, chunk)), toHex(data));
            }
}

Bytes gcryptImit(const char *oid, const Bytes &key, const Bytes &iv, const Bytes &msg) {
    gcry_mac_hd_t h;
    EXPECT_EQ(gcry_mac_open(&h, GCRY_MAC_GOST28147_IMIT, 0, nullptr), 0u);
    EXPECT_EQ(gcry_mac_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(oid), std::strlen(oid)), 0u);
    EXPECT_EQ(gcry_mac_setkey(h, key.data(), key.size()), 0u);
    if (!iv.empty()) {
        EXPECT_EQ(gcry_mac_setiv(h, iv.data(), iv.size()), 0u);
    }
    if (!msg.empty()) gcry_mac_write(h, msg.data(), msg.size());
    Bytes out(4);
    // The length is passed by pointer: it goes in as the room in the output buffer, here the 4
    // bytes of the tag.
    size_t len = 4;
    EXPECT_EQ(gcry_mac_read(h, out.data(), &len), 0u);
    gcry_mac_close(h);
    return out;
}

TEST_F(Gcrypt, Gost89MacMatchesWithAndWithoutIv) {
    for (const SboxSet &set : kSets)
        for (int round = 0; round < 30; ++round) {
            // libgcrypt never meshes: compare unmeshed on any length, meshed up to one section.
            std::size_t len = round % 3 == 2 ? 1025 + rng() % 2000 : rng() % 1025;
            // Odd rounds use an IV, unless the message is empty. As every third round is long,
            // both the short and the long messages occur with and without one: round 2 is long
            // without, round 5 long with.
            bool with_iv = round % 2 == 1 && len > 0;
            Bytes key = random(32), msg = random(len), iv = with_iv ? random(8) : Bytes{};
            Bytes expected = gcryptImit(set.oid, key, iv, msg);
            // Exactly 1024 bytes still fits one section and runs with default meshing; from 1025
            // on it has to be switched off to agree with the peer.
            int meshing = len > 1024 ? VL_CRYPT_MESHING_NONE : VL_CRYPT_MESHING_DEFAULT;
            std::size_t chunk = 1 + rng() % 29;
            SCOPED_TRACE(::testing::Message() << "type " << set.type << " len " << len << " iv " << with_iv);
            EXPECT_EQ(toHex(runMac(lib.get(), {set.type, meshing}, key, iv, msg, 4)), toHex(expected));
            EXPECT_EQ(toHex(runMac(lib.get(), {set.type, meshing}, key, iv, msg, 4, chunk)), toHex(expected));
        }
}

}  // namespace
