// GOST R 34.10 keys, signatures and VKO against Debian's GOST engine, run as
// separate openssl processes in two batches: the engine makes key pairs,
// signs and derives; we import its keys, check its public points, verify
// its signatures and derive the same keys; then the engine verifies ours.
#include "vlcrypt/vl_crypt.h"

#include "testing/hex.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vltest::Bytes;
using vltest::fromHex;
using vltest::reversed;
using vltest::toHex;

// The two strings go into the openssl command line, while curve is the library's own number for
// the same parameters. Curve 43 appears twice, for a 2012 and a 2001 key, and there only the key
// algorithm and the VKO hash differ.
struct Case {
    const char *algorithm;
    const char *paramset;
    int curve;
    int vkoHash;  // the engine's VKO: GOST R 34.11-94 for 2001 keys, Streebog-256 otherwise
};
const Case kCases[] = {
    {"gost2012_256", "TCA", 42, VL_CRYPT_HASH_STREEBOG256}, {"gost2012_256", "A", 43, VL_CRYPT_HASH_STREEBOG256},
    {"gost2012_256", "B", 44, VL_CRYPT_HASH_STREEBOG256},   {"gost2012_256", "C", 45, VL_CRYPT_HASH_STREEBOG256},
    {"gost2012_512", "A", 74, VL_CRYPT_HASH_STREEBOG256},   {"gost2012_512", "B", 75, VL_CRYPT_HASH_STREEBOG256},
    {"gost2012_512", "C", 76, VL_CRYPT_HASH_STREEBOG256},   {"gost2001", "A", 43, VL_CRYPT_HASH_GOST94},
};

// The fixed seed makes the digests and the library's random bytes repeatable. The engine draws its
// own keys in another process, so key material still changes from run to run.
std::mt19937_64 g_rng(4357);
int seededRandom(unsigned char *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(g_rng());
    return 0;
}

// The whole batch runs in a single shell, and the environment variable points openssl at the
// configuration for the GOST engine.
vltest::ProcessResult runScript(const std::string &script) {
    vltest::ProcessOptions options;
    options.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
    return vltest::runProcess({"bash", "-c", script}, options);
}

// "Private key: <hex>", "X:<hex>", "Y:<hex>" of `openssl pkey -text`, as
// little-endian byte strings of the key size.
struct EngineKey {
    Bytes priv, pub;
};
EngineKey parseKeyText(const std::string &text, size_t ks) {
    auto field = [&](const char *re) {
        std::smatch m;
        std::regex pattern(re);
        // A missing field gives an empty string of bytes instead of an error; the size assertions
        // in the test are what catch it for the private key.
        if (!std::regex_search(text, m, pattern)) return Bytes{};
        std::string hex = m[1].str();
        // The printed number may have an odd count of digits, while bytes need pairs. For example
        // "abc" becomes "0abc", which reverses to bc 0a.
        if (hex.size() % 2) hex = "0" + hex;
        Bytes le = reversed(fromHex(hex));
        // In little-endian order the high bytes come last, so zeros appended here restore leading
        // zeros without changing the value.
        le.resize(ks, 0);
        return le;
    };
    EngineKey k;
    k.priv = field("Private key: ([0-9A-Fa-f]+)");
    k.pub = field("X:([0-9A-Fa-f]+)");
    Bytes y = field("Y:([0-9A-Fa-f]+)");
    // The public key is X followed by Y, each ks bytes long, which is the layout the library's own
    // export is compared with.
    k.pub.insert(k.pub.end(), y.begin(), y.end());
    return k;
}

TEST(EnginePeer, KeysSignaturesAndVkoAgainstDebiansEngine) {
    vl_crypt_config cfg{seededRandom, nullptr};
    vl_crypt_ctx *ctx = nullptr;
    ASSERT_EQ(vl_crypt_create(&cfg, &ctx), VL_CRYPT_OK);
    vltest::TempDir dir;
    const Bytes ukm = fromHex("1d80603c8544c727");

    std::ostringstream first;
    // Stops at the first failing command, so that a problem in the middle of the batch reaches the
    // exit code checked after the run.
    first << "set -e\ncd '" << dir.path() << "'\n";
    std::vector<Bytes> digests;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        // A random value as long as the key stands in for a hash, since only signing is tested.
        // Both sides must get the same bytes, so it is kept for the second loop and also written
        // to a file.
        Bytes digest(vl_crypt_ec_key_size(c.curve));
        for (auto &b : digest) b = static_cast<std::uint8_t>(g_rng());
        digests.push_back(digest);
        vltest::writeFile(dir.file(std::to_string(i) + ".dgst"), std::string(digest.begin(), digest.end()));
        const std::string n = std::to_string(i), gen = std::string("openssl genpkey -algorithm ") + c.algorithm +
                                                         " -pkeyopt paramset:" + c.paramset;
        // The same command runs twice and gives two unrelated key pairs. Pair a is the one
        // imported later and used on both sides; of pair b only the public half takes part in the
        // derivation.
        first << gen << " -out " << n << ".a.pem\n"
              << gen << " -out " << n << ".b.pem\n"
              << "openssl pkey -in " << n << ".a.pem -text -noout > " << n << ".a.txt\n"
              << "openssl pkey -in " << n << ".b.pem -text -noout > " << n << ".b.txt\n"
              << "openssl pkey -in " << n << ".a.pem -pubout -out " << n << ".a.pub\n"
              << "openssl pkey -in " << n << ".b.pem -pubout -out " << n << ".b.pub\n"
              << "openssl pkeyutl -derive -inkey " << n << ".a.pem -peerkey " << n << ".b.pub -pkeyopt ukmhex:"
              << toHex(ukm) << " -out " << n << ".kek\n"
              << "openssl pkeyutl -sign -inkey " << n << ".a.pem -in " << n << ".dgst -out " << n << ".sig\n";
    }
    auto r = runScript(first.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::ostringstream second;
    // No "set -e" this time: verification of the damaged signatures is meant to fail and must not
    // end the batch.
    second << "cd '" << dir.path() << "'\n";
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        SCOPED_TRACE(std::string(c.algorithm) + " " + c.paramset);
        const std::string n = std::to_string(i);
        const size_t ks = vl_crypt_ec_key_size(c.curve);
        const EngineKey a = parseKeyText(vltest::readFile(dir.file(n + ".a.txt")), ks);
        const EngineKey b = parseKeyText(vltest::readFile(dir.file(n + ".b.txt")), ks);
        ASSERT_EQ(a.priv.size(), ks);
        ASSERT_EQ(b.pub.size(), 2 * ks);

        // The engine's private key gives the engine's public point.
        vl_crypt_ec_key *ka = nullptr;
        ASSERT_EQ(vl_crypt_ec_key_create(ctx, VL_CRYPT_ALG_GOST3410, c.curve, &ka), VL_CRYPT_OK);
        // Only the private key is supplied, so the public point read back below has to be computed
        // by the library and is not an echo of the input.
        ASSERT_EQ(vl_crypt_ec_set_key_pair(ka, nullptr, 0, a.priv.data(), ks, 1), VL_CRYPT_OK);
        Bytes pub(2 * ks);
        size_t len = pub.size();
        ASSERT_EQ(vl_crypt_ec_get_public_key(ka, pub.data(), &len), VL_CRYPT_OK);
        EXPECT_EQ(toHex(pub), toHex(a.pub));

        // VKO with the engine's peer key equals the engine's derivation.
        Bytes kek(32);
        // len is both input and output, so it is set to the buffer size again before each call
        // that uses it.
        len = kek.size();
        // The engine derived its key from private a, public b and the same UKM; these are the same
        // inputs.
        ASSERT_EQ(vl_crypt_ec_vko(c.vkoHash, ka, b.pub.data(), b.pub.size(), ukm.data(), ukm.size(), kek.data(), &len),
                  VL_CRYPT_OK);
        const std::string engineKek = vltest::readFile(dir.file(n + ".kek"));
        EXPECT_EQ(toHex(kek), toHex(Bytes(engineKek.begin(), engineKek.end())));

        // The engine signs s || r big-endian: the reversal of our r || s.
        const std::string engineSig = vltest::readFile(dir.file(n + ".sig"));
        const Bytes theirs = reversed(Bytes(engineSig.begin(), engineSig.end()));
        EXPECT_EQ(vl_crypt_ec_verify(ka, digests[i].data(), ks, theirs.data(), theirs.size()), VL_CRYPT_OK);

        Bytes ours(2 * ks);
        len = ours.size();
        ASSERT_EQ(vl_crypt_ec_sign(ka, digests[i].data(), ks, ours.data(), &len), VL_CRYPT_OK);
        const Bytes wire = reversed(ours);
        vltest::writeFile(dir.file(n + ".ours"), std::string(wire.begin(), wire.end()));
        Bytes broken = wire;
        // Flips one bit in the middle of the first half, which is s in the engine's order; with
        // 32-byte keys that is byte 16. The length stays right, so the rejection has to come from
        // the signature check and not from a size check.
        broken[ks / 2] ^= 0x04;
        vltest::writeFile(dir.file(n + ".broken"), std::string(broken.begin(), broken.end()));
        // Command substitution puts the case number and the first line of openssl's answer on one
        // output line. Damaged signatures get an "x" after the number, so the two results of a
        // case can be told apart.
        second << "echo " << n << " $(openssl pkeyutl -verify -pubin -inkey " << n << ".a.pub -in " << n
               << ".dgst -sigfile " << n << ".ours 2>/dev/null | head -1)\n"
               << "echo " << n << "x $(openssl pkeyutl -verify -pubin -inkey " << n << ".a.pub -in " << n
               << ".dgst -sigfile " << n << ".broken 2>/dev/null | head -1)\n";
        // The key was created from ctx, so it is released in each pass, before the context goes at
        // the end.
        vl_crypt_ec_key_destroy(ka);
    }
    r = runScript(second.str());
    // Results are judged by the printed text, because the exit code of the batch says nothing
    // about single cases. The search relies on one-digit numbers: with eleven cases, "0 Signature"
    // would also be found inside "10 Signature".
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const std::string n = std::to_string(i);
        EXPECT_NE(r.out.find(n + " Signature Verified Successfully"), std::string::npos) << n << "\n" << r.out;
        EXPECT_EQ(r.out.find(n + "x Signature Verified Successfully"), std::string::npos) << n << "\n" << r.out;
    }
    vl_crypt_destroy(ctx);
}

}  // namespace
