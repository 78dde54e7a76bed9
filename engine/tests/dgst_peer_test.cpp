// Our GOST digests and MACs against Debian's GOST engine (`openssl dgst` in
// separate processes) and libgcrypt (in this process), on the same inputs.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gcrypt.h>
#include <gtest/gtest.h>

#include "engine/tests/engine_support.h"
#include "engine/tests/peer_support.h"
#include "testing/temp_dir.h"

// Random inputs of eighteen lengths are both written to files and kept in memory, so the same
// bytes can go to two command-line engines and to libgcrypt. DgstPeer runs both `openssl dgst`
// commands over the files and matches the results by path. GcryptPeer inherits those inputs and
// compares in-process results instead. kLengths, files_ and data_ run in parallel: index i means
// the same input in each.
VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;

// Lengths around 8, 32, 64 and 1024 bytes, where blocks and the MAC's 1024-byte sections end, so
// partial, full and just-overflowing blocks all occur. The order matters, because compare() uses
// the index to find a file's length.
const std::size_t kLengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 500, 1023, 1024, 1025, 3000};
const char *kKeyHex = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";

class DgstPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed is fixed and the output of std::mt19937 is set by the C++ standard, so a
        // failing length can be reproduced with the same bytes.
        std::mt19937 rng(20240615);
        for (std::size_t len : kLengths) {
            Bytes data(len);
            // Keeps the low byte of each 32-bit number. One generator runs through all lengths, so
            // inserting a length changes the contents of the later inputs.
            for (auto &b : data) b = static_cast<unsigned char>(rng());
            std::string path = dir_.file("in" + std::to_string(len) + ".bin");
            vltest::writeFile(path, std::string(data.begin(), data.end()));
            files_.push_back(path);
            data_.push_back(data);
        }
    }

    // Appends the paths to a copy of the arguments, so one process handles all inputs and the
    // caller's command stays as it was.
    std::vector<std::string> withFiles(std::vector<std::string> args) const {
        args.insert(args.end(), files_.begin(), files_.end());
        return args;
    }

    // Runs both and compares per file; `skipEmpty` leaves out the empty input.
    void compare(const std::vector<std::string> &ours, const std::vector<std::string> &peer, bool skipEmpty = false) {
        vltest::ProcessResult a = vlengtest::runOurs(withFiles(ours));
        vltest::ProcessResult b = vlengtest::runPeer(withFiles(peer));
        ASSERT_EQ(a.exitCode, 0) << a.err;
        ASSERT_EQ(b.exitCode, 0) << b.err;
        auto ourLines = vlengtest::parseDgstLines(a.out);
        auto peerLines = vlengtest::parseDgstLines(b.out);
        // There must be one entry for each input before results are looked up by path; a run that
        // printed nothing would otherwise have nothing to compare.
        ASSERT_EQ(ourLines.size(), files_.size()) << a.out;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (skipEmpty && kLengths[i] == 0) continue;
            EXPECT_EQ(ourLines[files_[i]], peerLines[files_[i]]) << "length " << kLengths[i];
        }
    }

    vltest::TempDir dir_;
    std::vector<std::string> files_;
    std::vector<Bytes> data_;
};

TEST_F(DgstPeer, DigestsEqualDebiansEngine) {
    compare({"dgst", "-r", "-md_gost12_256"}, {"dgst", "-r", "-md_gost12_256"});
    compare({"dgst", "-r", "-md_gost12_512"}, {"dgst", "-r", "-md_gost12_512"});
    // Debian's engine gives a non-standard value for the empty message here;
    // libgcrypt and the published value cover that case below.
    compare({"dgst", "-r", "-md_gost94"}, {"dgst", "-r", "-md_gost94"}, true);
}

TEST_F(DgstPeer, MacsEqualDebiansEngine) {
    // 64 hex digits, so each MAC below gets the same 32-byte key.
    const std::string key = std::string("hexkey:") + kKeyHex;
    compare({"dgst", "-r", "-mac", "gost-mac", "-macopt", key}, {"dgst", "-r", "-mac", "gost-mac", "-macopt", key});
    compare({"dgst", "-r", "-mac", "gost-mac-12", "-macopt", key},
            {"dgst", "-r", "-mac", "gost-mac-12", "-macopt", key});
    compare({"dgst", "-r", "-mac", "magma-mac", "-macopt", key}, {"dgst", "-r", "-mac", "magma-mac", "-macopt", key});
    // Our key method is named after the older name of the cipher.
    compare({"dgst", "-r", "-mac", "grasshopper-mac", "-macopt", key},
            {"dgst", "-r", "-mac", "kuznyechik-mac", "-macopt", key});
}

class GcryptPeer : public DgstPeer {
protected:
    // libgcrypt wants this call before its other functions. A null argument asks for no minimum
    // version and just returns the version string.
    static void SetUpTestSuite() { ASSERT_NE(gcry_check_version(nullptr), nullptr); }

    static Bytes gcryptDigest(int algo, const Bytes &data) {
        // The size comes from the algorithm, 32 or 64 bytes here, because gcry_md_hash_buffer
        // takes no output length and trusts the buffer to be large enough.
        Bytes out(gcry_md_get_algo_dlen(algo));
        gcry_md_hash_buffer(algo, out.data(), data.data(), data.size());
        return out;
    }

    static Bytes gcryptImit(const char *sboxOid, const Bytes &key, const Bytes &data) {
        gcry_mac_hd_t hd;
        EXPECT_EQ(gcry_mac_open(&hd, GCRY_MAC_GOST28147_IMIT, 0, nullptr), 0u);
        // The S-box is chosen by its OID text, which lets one helper serve both parameter sets.
        EXPECT_EQ(gcry_mac_ctl(hd, GCRYCTL_SET_SBOX, const_cast<char *>(sboxOid), std::strlen(sboxOid)), 0u);
        EXPECT_EQ(gcry_mac_setkey(hd, key.data(), key.size()), 0u);
        EXPECT_EQ(gcry_mac_write(hd, data.data(), data.size()), 0u);
        Bytes out(4);
        // Goes in as the room available and comes back as the number of bytes written.
        std::size_t len = out.size();
        EXPECT_EQ(gcry_mac_read(hd, out.data(), &len), 0u);
        gcry_mac_close(hd);
        out.resize(len);
        return out;
    }
};

TEST_F(GcryptPeer, DigestsEqualLibgcrypt) {
    for (const Bytes &data : data_) {
        EXPECT_EQ(vlengtest::digest("md_gost94", data), gcryptDigest(GCRY_MD_GOSTR3411_CP, data)) << data.size();
        EXPECT_EQ(vlengtest::digest("md_gost12_256", data), gcryptDigest(GCRY_MD_STRIBOG256, data)) << data.size();
        EXPECT_EQ(vlengtest::digest("md_gost12_512", data), gcryptDigest(GCRY_MD_STRIBOG512, data)) << data.size();
    }
}

TEST_F(GcryptPeer, GostMacsEqualLibgcryptUpToOneSection) {
    // libgcrypt does no key meshing, so only messages up to 1024 bytes compare.
    const Bytes key = vltest::fromHex(kKeyHex);
    // No parameter set is passed, so each MAC kind uses its own default S-box; the OIDs given to
    // libgcrypt below have to name the same ones.
    vlengtest::Pkey cryptoProA = vlengtest::macKey(NID_id_Gost28147_89_MAC, key);
    vlengtest::Pkey tc26Z = vlengtest::macKey(NID_gost_mac_12, key);
    for (const Bytes &data : data_) {
        // Drops 1025 and 3000 but keeps 1024, since meshing changes the key only between one
        // section and the next.
        if (data.size() > 1024) continue;
        EXPECT_EQ(vlengtest::mac(cryptoProA.get(), data), gcryptImit("1.2.643.2.2.31.1", key, data)) << data.size();
        EXPECT_EQ(vlengtest::mac(tc26Z.get(), data), gcryptImit("1.2.643.7.1.2.5.1.1", key, data)) << data.size();
    }
}

}  // namespace
