// Our GOST ciphers against independent implementations: Debian's GOST engine
// in separate processes (many jobs per process through a runner, and `openssl
// enc` itself), and libgcrypt in this process for the modes Debian's engine
// lacks.
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/engine.h>

#include "engine/tests/cipher_support.h"
#include "engine/tests/peer_support.h"
#include "engine/vl_engine.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

VL_ENGINE_TEST_ENVIRONMENT();

namespace {

using vlengtest::Bytes;
using vlengtest::CipherJob;
using vltest::fromHex;
using vltest::toHex;

// The ciphers both engines offer.
struct Shared {
    const char *name;
    // Granularity in bytes: 1 for the modes that take any length and are run without padding here,
    // otherwise the block size, which decides the padding and which lengths are refused.
    int block;
    // IV length in bytes; 0 means the mode takes none.
    int iv;
};
// The two plain CTR modes take half a block as IV: 8 of 16 bytes for kuznyechik, 4 of 8 for magma.
const Shared kShared[] = {
    {"gost89", 1, 8},          {"gost89-cnt", 1, 8},      {"gost89-cnt-12", 1, 8},   {"gost89-cbc", 8, 8},
    {"kuznyechik-ecb", 16, 0}, {"kuznyechik-cbc", 16, 16}, {"kuznyechik-cfb", 1, 16}, {"kuznyechik-ofb", 1, 16},
    {"kuznyechik-ctr", 1, 8},  {"magma-cbc", 8, 8},        {"magma-ctr", 1, 4},
};

// Empty input, both sides of the 8 and 16 byte blocks, both sides of the 1024-byte key section,
// and 3000 bytes, which reach into a third section.
const std::size_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 1023, 1024, 1025, 3000};
const char *kKeyHex = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";

// Called again for the decrypting jobs, so it has to give the same bytes each time for the same
// cipher.
std::string ivHex(const Shared &s) { return toHex(vlengtest::patternBytes(static_cast<std::size_t>(s.iv), 11)); }

Bytes readBytes(const std::string &path) {
    std::string data = vltest::readFile(path);
    return Bytes(data.begin(), data.end());
}

void writeBytes(const std::string &path, const Bytes &data) {
    vltest::writeFile(path, std::string(data.begin(), data.end()));
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Our gost89-cbc meshes its key every 1024 bytes, Debian's does not.
bool meshingDiffers(const Shared &s, std::size_t cipherLength) {
    // The length is that of the ciphertext, padding included. 1023 bytes pad to 1024 and still
    // agree, because the key first changes for the byte after 1024; 1024 bytes pad to 1032 and
    // differ.
    return std::strcmp(s.name, "gost89-cbc") == 0 && cipherLength > 1024;
}

std::size_t paddedLength(const Shared &s, std::size_t len, bool pad) {
    // Padding adds between one byte and a whole block: with a block of 16, lengths 0 and 15 give
    // 16, and 16 gives 32.
    return pad ? (len / s.block + 1) * s.block : len;
}

// One line of the runner's input. Fields are parted by spaces, so none of them, paths included,
// may contain one.
struct RunnerJob {
    bool encrypt;
    std::string cipher, iv;
    bool pad;
    // Bytes handed over per piece; 0 means all at once.
    std::size_t chunk;
    std::string in, out;
};

// Runs the jobs in one runner process with the configuration; the numbers
// (from 0) of the jobs that failed.
std::set<std::size_t> runJobs(const std::string &conf, const std::vector<RunnerJob> &jobs) {
    std::ostringstream lines;
    // An empty IV is written as "-" so that the later fields keep their places: a padded
    // kuznyechik-ecb job in pieces of 7 reads "enc kuznyechik-ecb KEY - 1 7 IN OUT".
    for (const RunnerJob &j : jobs)
        lines << (j.encrypt ? "enc " : "dec ") << j.cipher << ' ' << kKeyHex << ' ' << (j.iv.empty() ? "-" : j.iv)
              << ' ' << (j.pad ? 1 : 0) << ' ' << j.chunk << ' ' << j.in << ' ' << j.out << '\n';
    vltest::ProcessOptions options;
    options.input = lines.str();
    // The configuration alone decides which engine the process uses, so the same runner program
    // serves both sides.
    options.env["OPENSSL_CONF"] = conf;
    vltest::ProcessResult r = vltest::runProcess({vltest::buildDir() + "/engine/engine_cipher_runner"}, options);
    // Jobs that fail are reported on standard output and do not spoil the exit code; a nonzero
    // code means the run as a whole went wrong.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::size_t> failed;
    std::istringstream out(r.out);
    std::string word;
    std::size_t line = 0;
    while (out >> word >> line) failed.insert(line - 1);
    return failed;
}

class CipherPeer : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t len : kLengths) writeBytes(input(len), plain(len));
        // 1017 is not among kLengths; only the openssl enc test uses it.
        writeBytes(input(1017), plain(1017));
    }
    std::string input(std::size_t len) const { return dir_.file("in" + std::to_string(len)); }
    // Tests call this again to get the expected text instead of reading the input file back, so it
    // must depend on the length alone.
    Bytes plain(std::size_t len) const { return vlengtest::patternBytes(len, static_cast<unsigned>(len)); }

    vltest::TempDir dir_;
};

// Encrypts every case with each engine in a single runner process, compares the files, then lets
// each engine decrypt the other's output. The lists cases, ours and peer grow together, so one
// index names the same case in all three and in the sets of failed jobs.
TEST_F(CipherPeer, EveryLengthPaddingAndSplitMatchesDebiansEngineBothWays) {
    struct Case {
        const Shared *cipher;
        std::size_t len;
        bool pad;
        std::size_t chunk;
    };
    std::vector<Case> cases;
    std::vector<RunnerJob> ours, peer;
    // Only the four block modes run both with and without padding, which makes 4*12*2*2 + 7*12*2 =
    // 360 cases.
    for (const Shared &s : kShared)
        for (std::size_t len : kLengths)
            for (bool pad : s.block > 1 ? std::vector<bool>{true, false} : std::vector<bool>{false})
                for (std::size_t chunk : {0u, 7u}) {
                    // Goes into the output names, such as ours_magma-cbc_17_pad_7, so that no two
                    // cases write to one file.
                    std::string id = std::string(s.name) + "_" + std::to_string(len) + (pad ? "_pad_" : "_nopad_") +
                                     std::to_string(chunk);
                    cases.push_back({&s, len, pad, chunk});
                    ours.push_back({true, s.name, ivHex(s), pad, chunk, input(len), dir_.file("ours_" + id)});
                    peer.push_back({true, s.name, ivHex(s), pad, chunk, input(len), dir_.file("peer_" + id)});
                }
    const std::set<std::size_t> oursFailed = runJobs(vlengtest::ourOpensslConf(), ours);
    const std::set<std::size_t> peerFailed = runJobs(vltest::gostPeerOpensslConf(), peer);

    std::vector<RunnerJob> oursDecrypt, peerDecrypt;
    std::vector<std::size_t> decrypted;  // case numbers
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(ours[i].out);
        // Without padding a block mode must refuse a partial block: 17 bytes in blocks of 8 leave
        // 1 over. Length 0 passes, and a granularity of 1 never refuses.
        const bool refused = !c.pad && c.len % static_cast<std::size_t>(c.cipher->block) != 0;
        EXPECT_EQ(oursFailed.count(i) != 0, refused);
        EXPECT_EQ(peerFailed.count(i) != 0, refused);
        if (refused) continue;
        const Bytes o = readBytes(ours[i].out), p = readBytes(peer[i].out);
        EXPECT_EQ(o.size(), paddedLength(*c.cipher, c.len, c.pad));
        if (meshingDiffers(*c.cipher, o.size())) {
            // Ours without meshing is Debian's.
            CipherJob job{EVP_get_cipherbyname(c.cipher->name), fromHex(kKeyHex), fromHex(ivHex(*c.cipher)), true,
                          c.pad};
            job.keyMeshing = 0;
            EXPECT_EQ(vlengtest::runCipher(job, plain(c.len)), p);
            // Shows that meshing was really on in the runner's output; without this the equality
            // above would not prove that meshing is the only difference. Such cases are not
            // decrypted across, as the engines could not read each other's text.
            EXPECT_NE(o, p);
            continue;
        }
        EXPECT_EQ(toHex(o), toHex(p));
        // Across: ours opens Debian's in pieces of 7, Debian opens ours at once.
        decrypted.push_back(i);
        oursDecrypt.push_back({false, c.cipher->name, ivHex(*c.cipher), c.pad, 7, peer[i].out, ours[i].out + ".dec"});
        peerDecrypt.push_back({false, c.cipher->name, ivHex(*c.cipher), c.pad, 0, ours[i].out, peer[i].out + ".dec"});
    }
    EXPECT_TRUE(runJobs(vlengtest::ourOpensslConf(), oursDecrypt).empty());
    EXPECT_TRUE(runJobs(vltest::gostPeerOpensslConf(), peerDecrypt).empty());
    // Refused and meshed cases are missing from the decrypting lists, so k counts those lists and
    // decrypted[k] leads back to the case.
    for (std::size_t k = 0; k < decrypted.size(); ++k) {
        const std::size_t len = cases[decrypted[k]].len;
        EXPECT_EQ(readBytes(oursDecrypt[k].out), plain(len)) << oursDecrypt[k].out;
        EXPECT_EQ(readBytes(peerDecrypt[k].out), plain(len)) << peerDecrypt[k].out;
    }
}

// `openssl enc` itself, both engines, one length per cipher: at once and with
// -bufsize 7, across in both directions, -nopad, and our alias names.
TEST_F(CipherPeer, OpensslEncWithBothEngines) {
    const std::string ourConf = vlengtest::ourOpensslConf(), peerConf = vltest::gostPeerOpensslConf();
    // The name is passed apart from the cipher so that an alias can run with that cipher's IV. A
    // mode without an IV gets no -iv option.
    auto encArgs = [&](const Shared &s, const std::string &name, const std::string &in, const std::string &out) {
        std::vector<std::string> a = {"enc", "-" + name, "-K", kKeyHex, "-in", in, "-out", out};
        if (s.iv != 0) a.insert(a.end(), {"-iv", ivHex(s)});
        return a;
    };
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    // One length per cipher: past the first key section, not a whole block;
    // gost89-cbc's padded text stays within its first section.
    auto lengthFor = [](const Shared &s) { return std::strcmp(s.name, "gost89-cbc") == 0 ? 1017u : 1025u; };
    const std::pair<const char *, const char *> aliases[] = {
        {"gost28147-cfb", "gost89"},
        {"gost28147-paramset_a-cnt", "gost89-cnt"},
        {"gost28147-paramset_z-cnt", "gost89-cnt-12"},
        {"gost28147-paramset_z-cbc", "gost89-cbc"},
    };

    // The runs of one batch go in parallel, so each writes a file of its own, and whatever reads
    // those files waits for the second batch.
    std::vector<vlengtest::OpensslRun> first;
    for (const Shared &s : kShared) {
        const std::string in = input(lengthFor(s)), base = dir_.file(std::string("enc_") + s.name);
        first.push_back({ourConf, encArgs(s, s.name, in, base + ".ours")});
        first.push_back({ourConf, with(encArgs(s, s.name, in, base + ".ours7"), {"-bufsize", "7"})});
        first.push_back({peerConf, encArgs(s, s.name, in, base + ".peer")});
        // 1024 is a whole number of both 8 and 16 byte blocks, as -nopad requires, and without
        // padding it stays within gost89-cbc's first section.
        if (s.block > 1) {
            first.push_back({ourConf, with(encArgs(s, s.name, input(1024), base + ".ours_nopad"), {"-nopad"})});
            first.push_back({peerConf, with(encArgs(s, s.name, input(1024), base + ".peer_nopad"), {"-nopad"})});
        }
        for (const auto &[alias, name] : aliases) {
            if (std::strcmp(name, s.name) == 0) first.push_back({ourConf, encArgs(s, alias, in, base + ".alias")});
        }
    }
    for (const vltest::ProcessResult &r : vlengtest::runInParallel(first)) ASSERT_RAN(r);

    std::vector<vlengtest::OpensslRun> second;
    for (const Shared &s : kShared) {
        const std::string base = dir_.file(std::string("enc_") + s.name);
        SCOPED_TRACE(s.name);
        const Bytes peer = readBytes(base + ".peer");
        EXPECT_EQ(readBytes(base + ".ours"), peer);
        EXPECT_EQ(readBytes(base + ".ours7"), peer);
        if (s.block > 1) {
            EXPECT_EQ(readBytes(base + ".ours_nopad"), readBytes(base + ".peer_nopad"));
        }
        // Only ciphers with an entry in aliases have this file. A failed alias run is not mistaken
        // for a missing alias, since the first batch has been checked by now.
        if (exists(base + ".alias")) {
            EXPECT_EQ(readBytes(base + ".alias"), peer);
        }
        // Each engine opens the other's file; ours does it in pieces of 7, so block borders fall
        // inside its reads.
        second.push_back({ourConf, with(encArgs(s, s.name, base + ".peer", base + ".ours_dec"), {"-d", "-bufsize", "7"})});
        second.push_back({peerConf, with(encArgs(s, s.name, base + ".ours", base + ".peer_dec"), {"-d"})});
    }
    for (const vltest::ProcessResult &r : vlengtest::runInParallel(second)) ASSERT_RAN(r);
    for (const Shared &s : kShared) {
        const std::string base = dir_.file(std::string("enc_") + s.name);
        EXPECT_EQ(readBytes(base + ".ours_dec"), plain(lengthFor(s))) << s.name;
        EXPECT_EQ(readBytes(base + ".peer_dec"), plain(lengthFor(s))) << s.name;
    }
}

// ----- libgcrypt: GOST 28147-89 with the TC26 Z S-boxes, which is also Magma
// once each key word and each block is byte-reversed -----

class GcryptCipherPeer : public ::testing::Test {
protected:
    // libgcrypt wants this call before any other, as it also sets the library up.
    static void SetUpTestSuite() { ASSERT_NE(gcry_check_version(nullptr), nullptr); }

    // Encrypts in one call with a fresh handle and no padding, so ECB input must be whole blocks
    // of 8. The checks are EXPECTs because ASSERT cannot be used in a function that returns a
    // value.
    static Bytes gcrypt(int mode, const Bytes &key, const Bytes &iv, const Bytes &in) {
        gcry_cipher_hd_t h;
        EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_GOST28147, mode, 0), 0u);
        // GOST 28147-89 leaves the S-boxes open, so both sides must use the same set for their
        // outputs to be comparable.
        const char *oid = "1.2.643.7.1.2.5.1.1";
        EXPECT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(oid), std::strlen(oid)), 0u);
        EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
        if (!iv.empty()) {
            EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
        }
        Bytes out(in.size());
        EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size()), 0u);
        gcry_cipher_close(h);
        return out;
    }

    // Magma's key in GOST 28147-89 order: each 32-bit word byte-reversed.
    static Bytes keyWordsReversed(Bytes key) {
        // The bytes ff ee dd cc become cc dd ee ff. The key length must be a multiple of 4, or the
        // last reversal would run past the end.
        for (std::size_t i = 0; i < key.size(); i += 4) std::reverse(key.begin() + i, key.begin() + i + 4);
        return key;
    }
    static Bytes blocksReversed(Bytes data) {
        // 1234567890abcdef becomes efcdab9078563412. A tail shorter than 8 bytes stays as it is,
        // so callers pass whole blocks.
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) std::reverse(data.begin() + i, data.begin() + i + 8);
        return data;
    }

    // Takes the cipher from our engine object itself, not by a name lookup. A failed run gives
    // empty bytes, which cannot equal the expected output, as no test here passes empty data.
    // Passing 0 for keyMeshing turns meshing off.
    static Bytes ours(int nid, const Bytes &key, const Bytes &iv, const Bytes &in, int keyMeshing = -2) {
        CipherJob job{ENGINE_get_cipher(vl_eng_get0_engine(), nid), key, iv};
        job.keyMeshing = keyMeshing;
        return vlengtest::runCipher(job, in).value_or(Bytes{});
    }
};

TEST_F(GcryptCipherPeer, Gost89EcbEqualsLibgcrypt) {
    const Bytes key = fromHex(kKeyHex);
    // Whole blocks within the first 1024 bytes, where meshing has not yet changed the key.
    for (std::size_t len : {8u, 16u, 1016u, 1024u}) {
        const Bytes data = vlengtest::patternBytes(len, 3);
        EXPECT_EQ(ours(NID_gost89_ecb, key, {}, data), gcrypt(GCRY_CIPHER_MODE_ECB, key, {}, data)) << len;
    }
    // libgcrypt does not mesh: beyond one section only without meshing.
    const Bytes data = vlengtest::patternBytes(3000 - 3000 % 8, 4);
    EXPECT_EQ(ours(NID_gost89_ecb, key, {}, data, 0), gcrypt(GCRY_CIPHER_MODE_ECB, key, {}, data));
    // Proves that meshing is on by default for this cipher, so the 0 in the line above does make
    // the difference.
    EXPECT_NE(ours(NID_gost89_ecb, key, {}, data), gcrypt(GCRY_CIPHER_MODE_ECB, key, {}, data));
}

TEST_F(GcryptCipherPeer, MagmaEcbOfbCfbEqualLibgcrypt) {
    const Bytes key = fromHex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const Bytes iv = fromHex("1234567890abcdef");
    struct Mode {
        int nid;
        int gcryMode;
        bool withIv;
    };
    for (const Mode &m : {Mode{NID_magma_ecb, GCRY_CIPHER_MODE_ECB, false}, Mode{NID_magma_ofb, GCRY_CIPHER_MODE_OFB, true},
                          Mode{NID_magma_cfb, GCRY_CIPHER_MODE_CFB, true}}) {
        SCOPED_TRACE(OBJ_nid2sn(m.nid));
        // All are multiples of 8, as blocksReversed needs. The 3000-byte case also shows that
        // these Magma modes do not mesh, since libgcrypt does not either.
        for (std::size_t len : {8u, 16u, 1024u, 3000u}) {
            const Bytes data = vlengtest::patternBytes(len, 5);
            // Key words, IV and data go in reversed and the result is reversed back. This holds
            // for OFB and CFB too: XOR works byte by byte, so reversing both operands just
            // reverses the result.
            const Bytes expected = blocksReversed(gcrypt(m.gcryMode, keyWordsReversed(key),
                                                         m.withIv ? blocksReversed(iv) : Bytes{}, blocksReversed(data)));
            EXPECT_EQ(ours(m.nid, key, m.withIv ? iv : Bytes{}, data), expected) << len;
        }
    }
}

}  // namespace

namespace {

// CMS enveloped data with gost89 content encryption, to GOST 2012 recipients
// whose keys and certificates Debian's engine made.
TEST_F(CipherPeer, CmsEnvelopesOpenAcrossBothEngines) {
    const std::string ourConf = vlengtest::ourOpensslConf(), peerConf = vltest::gostPeerOpensslConf();
    // Long enough for the content key to be meshed on the way, at 1024 and again at 2048 bytes.
    const std::string msg = input(3000);
    std::vector<vlengtest::OpensslRun> keys;
    // The keys are stored without a passphrase, because the decrypting commands run unattended.
    for (const char *alg : {"gost2012_256", "gost2012_512"})
        keys.push_back({peerConf,
                        {"req", "-x509", "-newkey", alg, "-pkeyopt", "paramset:A", "-nodes", "-keyout",
                         dir_.file(std::string(alg) + ".key"), "-out", dir_.file(std::string(alg) + ".crt"), "-subj",
                         std::string("/CN=") + alg, "-days", "1"}});
    for (const vltest::ProcessResult &r : vlengtest::runInParallel(keys)) ASSERT_RAN(r);

    // The name in the file, ours or peer, is the engine that encrypted. The decrypting loop pairs
    // it with the other engine's configuration, so every envelope is opened by the side that did
    // not make it.
    std::vector<vlengtest::OpensslRun> encrypt, decrypt;
    for (const char *alg : {"gost2012_256", "gost2012_512"}) {
        const std::string base = dir_.file(alg);
        for (const auto &[from, conf] : {std::pair{"ours", ourConf}, std::pair{"peer", peerConf}})
            encrypt.push_back({conf,
                               {"cms", "-encrypt", "-binary", "-gost89", "-in", msg, "-out", base + "." + from + ".env", "-outform",
                                "PEM", base + ".crt"}});
        for (const auto &[from, conf] : {std::pair{"ours", peerConf}, std::pair{"peer", ourConf}})
            decrypt.push_back({conf,
                               {"cms", "-decrypt", "-binary", "-in", base + "." + from + ".env", "-inform", "PEM", "-inkey",
                                base + ".key", "-recip", base + ".crt", "-out", base + "." + from + ".dec"}});
    }
    // Keys, envelopes and decrypted texts are three batches in turn, because each reads files that
    // the one before wrote.
    for (const vltest::ProcessResult &r : vlengtest::runInParallel(encrypt)) ASSERT_RAN(r);
    for (const vltest::ProcessResult &r : vlengtest::runInParallel(decrypt)) ASSERT_RAN(r);
    // The comparison is byte for byte, which is why both commands use -binary: without it cms
    // would treat the message as text and could change its line ends.
    for (const char *alg : {"gost2012_256", "gost2012_512"})
        for (const char *from : {"ours", "peer"})
            EXPECT_EQ(readBytes(dir_.file(alg) + "." + from + ".dec"), plain(3000)) << alg << " from " << from;
}

}  // namespace
