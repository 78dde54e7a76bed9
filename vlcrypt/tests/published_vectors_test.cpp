// Every published example for the block ciphers, modes, MACs, re-keying, MGM
// and key wrap, each run in one call, in pieces and back.
#include "vlcrypt/context.h"
#include "vlcrypt/cipher_ctx.h"
#include "vlcrypt/cpu_features.h"
#include "vlcrypt/tests/cipher_test_support.h"
#include "vlcrypt/tests/published_long_vectors.h"

#include <gtest/gtest.h>

using namespace vlcrypt_test;
using vltest::fromHex;
using vltest::toHex;

namespace {

// One entry serves both directions: the test encrypts pt to ct and then decrypts ct back to pt.
struct CipherVector {
    const char *name;
    CipherSpec spec;
    const char *key;
    const char *iv;
    const char *pt;  // empty: the counting sequence of the ciphertext's length
    const char *ct;
};

// This key also serves the Magma ACPKM entries below, as both ciphers take 32-byte keys.
const char *kKuzKey = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";
const char *kKuzPt =
    "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011";
const char *kMagmaKey = "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char *kMagmaPt = "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41";
const char *kCountKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

constexpr int K = VL_CRYPT_CIPHER_KUZNYECHIK, M = VL_CRYPT_CIPHER_MAGMA;
constexpr int Z = VL_CRYPT_CIPHER_GOST89_Z, A = VL_CRYPT_CIPHER_GOST89_CPRO_A, B = VL_CRYPT_CIPHER_GOST89_CPRO_B,
              C = VL_CRYPT_CIPHER_GOST89_CPRO_C, D = VL_CRYPT_CIPHER_GOST89_CPRO_D;

// Some rows can be checked against each other. The first 32 bytes of Kuznyechik CTR and CTR-ACPKM
// agree, because the first 32-byte section still runs under the original key; from byte 32 on they
// differ. Magma OFB and CFB agree for 16 bytes, because the 16-byte IV supplies the first two
// 8-byte cipher inputs in both modes. The ACPKM-Master row encrypts zeros, so its 144 bytes of
// output are the bare keystream, and with 96-byte sections they cross one key change.
const CipherVector kCipherVectors[] = {
    {"kuznyechik block", {K, VL_CRYPT_MODE_ECB}, kKuzKey, "", "1122334455667700ffeeddccbbaa9988",
     "7f679d90bebc24305a468d42b9d4edcd"},
    {"kuznyechik ECB", {K, VL_CRYPT_MODE_ECB}, kKuzKey, "", kKuzPt,
     "7f679d90bebc24305a468d42b9d4edcdb429912c6e0032f9285452d76718d08bf0ca33549d247ceef3f5a5313bd4b157d0b09ccde830b9eb3a02c4c5aa8ada98"},
    {"kuznyechik CTR", {K, VL_CRYPT_MODE_CTR}, kKuzKey, "1234567890abcef0", kKuzPt,
     "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cbab6d1c6d15820bdba73"},
    {"kuznyechik CBC", {K, VL_CRYPT_MODE_CBC}, kKuzKey, "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819",
     kKuzPt,
     "689972d4a085fa4d90e52e3d6d7dcc272826e661b478eca6af1e8e448d5ea5acfe7babf1e91999e85640e8b0f49d90d0167688065a895c631a2d9a1560b63970"},
    {"kuznyechik CFB", {K, VL_CRYPT_MODE_CFB}, kKuzKey, "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819",
     kKuzPt,
     "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf79f2a8eb5cc68d38842d264e97a238b54ffebecd4e922de6c75bd9dd44fbf4d1"},
    {"kuznyechik CTR-ACPKM", {K, VL_CRYPT_MODE_CTR, VL_CRYPT_MESHING_ACPKM, 32}, kKuzKey, "1234567890abcef0",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a001133445566778899aabbcceeff0a001122445566778899aabbcceeff0a001122335566778899aabbcceeff0a0011223344",
     "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee44bceeb8f646f4c55001706275e85e800587c4df568d094393e4834afd0805046cf30f57686aeece11cfc6c316b8a896edffd07ec813636460c4f3b743423163e6409a9c282fac8d469d221e7fbd6de5d"},
    {"kuznyechik ACPKM-Master key material", {K, VL_CRYPT_MODE_CTR, VL_CRYPT_MESHING_ACPKM, 96}, kKuzKey,
     "ffffffffffffffff",
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     "0cabf1f2efbc4ac16048df1a24c605b2c0d1673d7586a8ec0dd42c45a4f95bae0f2e2617e47148680fc3e6178df2c137c9dda89cffa491feadd9b3eab703bb31bc7e927f0494729f51b49d3df9c9460800fbbcf5edee610ea02f01093c7bc742d7d6271501b177775263c2a3495a8318a81c79a04f29660ea3fda874c630799e142c577914fea90d3bc2502e833685d9"},
    {"magma block", {M, VL_CRYPT_MODE_ECB}, kMagmaKey, "", "fedcba9876543210", "4ee901e5c2d8ca3d"},
    {"magma ECB", {M, VL_CRYPT_MODE_ECB}, kMagmaKey, "", kMagmaPt,
     "2b073f0494f372a0de70e715d3556e4811d8d9e9eacfbc1e7c68260996c67efb"},
    {"magma CTR", {M, VL_CRYPT_MODE_CTR}, kMagmaKey, "12345678", kMagmaPt,
     "4e98110c97b7b93c3e250d93d6e85d69136d868807b2dbef568eb680ab52a12d"},
    {"magma OFB", {M, VL_CRYPT_MODE_OFB}, kMagmaKey, "1234567890abcdef234567890abcdef1", kMagmaPt,
     "db37e0e266903c830d46644c1f9a089ca0f83062430e327ec824efb8bd4fdb05"},
    {"magma CFB", {M, VL_CRYPT_MODE_CFB}, kMagmaKey, "1234567890abcdef234567890abcdef1", kMagmaPt,
     "db37e0e266903c830d46644c1f9a089c24bdd2035315d38bbcc0321421075505"},
    {"magma CTR-ACPKM", {M, VL_CRYPT_MODE_CTR, VL_CRYPT_MESHING_ACPKM, 16}, kKuzKey, "12345678",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a002233445566778899",
     "2ab81deeeb1e4cab68e104c4bd6b94eac72c67af6c2e5b6b0eafb61770f1b32ea1ae71149eed1382abd467180672ec6f84a2f15b3fca72c1"},
    {"gost89 Z block", {Z, VL_CRYPT_MODE_ECB}, "ccddeeff8899aabb4455667700112233f3f2f1f0f7f6f5f4fbfaf9f8fffefdfc", "",
     "1032547698badcfe", "3dcad8c2e501e94e"},
    {"gost89 A ECB", {A, VL_CRYPT_MODE_ECB}, "bbf1edd320af8a628e11c8a951ccbe81477b41a16af67f05e8512f9e01f8cf49", "",
     "743d76f91bee353ca25c3b10eb64cff5", "c373909535580863cb68859677e8fba9"},
    {"gost89 A CFB", {A, VL_CRYPT_MODE_CFB}, "8d5a2c83a7c70a61d61b34b51fdf42686671a35d874cfd84993663b61ed60dad",
     "46606f0d8834235a", "d2fdf83ac1b439232eaacc980a02da33", "88b7751674a5ee2d14fe9167d05ccc40"},
    {"gost89 B CFB meshed", {B, VL_CRYPT_MODE_CFB}, "480c741b026b55d5b66dd71d4048056b6deb3c290f848023ee0d4777e3fe61c9",
     "1f3f821e0dd81e22", published::kCfbLongPt, published::kCfbLongCt},
    {"gost89 C CFB", {C, VL_CRYPT_MODE_CFB}, "77c3458ef642e7048efc08e47096d6059359026d6f97cae9cf89444bde6c221d",
     "437c3e8e2f2a0098", "079c91be", "19358134"},
    {"gost89 D CFB", {D, VL_CRYPT_MODE_CFB}, "389fe837ff9c5d29fc4855a087eae84020875bb2011555a7e32dcb3dd6590473",
     "c5a2d21f2fdfb8eb", "2f31d883b420e86eda", "6da4ed40088871ad16"},
    {"gost89 A CNT", {A, VL_CRYPT_MODE_CNT}, "599f84bac3f3d2f160e1e3f26a961af99c48b24ebcbbbf7cd8f3accd968d286a",
     "8dafa8d158ed058d", "90a23966ae01b9a3524ec8ed6cdd8830", "6e7262cce3593690833afea91bc9bece"},
    {"gost89 Z CFB meshed 2100", {Z, VL_CRYPT_MODE_CFB}, kCountKey, "0123456789abcdef", "", published::kCfbMeshZCt},
    {"gost89 A CNT meshed 2100", {A, VL_CRYPT_MODE_CNT}, kCountKey, "0123456789abcdef", "", published::kCntMeshACt},
    {"gost89 Z CNT meshed 2100", {Z, VL_CRYPT_MODE_CNT}, kCountKey, "0123456789abcdef", "", published::kCntMeshZCt},
};

// GoogleTest builds a new fixture for each vector, so the library context is not shared between
// cases.
class PublishedCipher : public ::testing::TestWithParam<CipherVector> {
protected:
    LibraryContext lib;
};

// Each vector runs whole first, then in pieces, in both directions. Matching the same expected
// text shows that the state carried between calls, such as the counter, the feedback and unused
// keystream, does not depend on how the input is split.
TEST_P(PublishedCipher, EncryptsInOneCallAndInPiecesAndDecryptsBack) {
    const CipherVector &v = GetParam();
    Bytes key = fromHex(v.key), iv = fromHex(v.iv), ct = fromHex(v.ct);
    // A leading NUL marks the empty string. The length can come from ct because none of the listed
    // modes changes it.
    Bytes pt = *v.pt ? fromHex(v.pt) : countingBytes(ct.size());
    // -1 is not one of the library's result codes, so the check on rc fails if runCipher never
    // stores one.
    int rc = -1;
    EXPECT_EQ(toHex(runCipher(lib.get(), v.spec, key, iv, pt, false, 0, &rc)), v.ct);
    EXPECT_EQ(rc, VL_CRYPT_OK);
    EXPECT_EQ(toHex(runCipher(lib.get(), v.spec, key, iv, ct, true, 0, &rc)), toHex(pt));
    // ECB and CBC work on whole blocks, while the other modes accept a split at any byte.
    bool block_mode = v.spec.mode == VL_CRYPT_MODE_ECB || v.spec.mode == VL_CRYPT_MODE_CBC;
    std::size_t block = v.spec.type == K ? 16 : 8;
    for (std::size_t chunk : {std::size_t(1), std::size_t(5), std::size_t(13), std::size_t(1000)}) {
        // For block modes chunk counts blocks: 5 means 80 bytes with Kuznyechik and 40 with the
        // others. Otherwise it counts bytes, so 5 and 13 end inside a block. In a text of 2100
        // bytes the second piece of 1000 covers offset 1024, so key meshing has to happen in the
        // middle of a call.
        std::size_t step = block_mode ? block * chunk : chunk;
        EXPECT_EQ(toHex(runCipher(lib.get(), v.spec, key, iv, pt, false, step)), v.ct) << "chunk " << step;
        EXPECT_EQ(toHex(runCipher(lib.get(), v.spec, key, iv, ct, true, step)), toHex(pt)) << "chunk " << step;
    }
}

// A vector's name with everything but letters and digits as '_', as test names must be.
template <class Info>
std::string vectorTestName(const Info &info) {
    // GoogleTest wants test names unique within a suite, so two names must not become equal here.
    // "gost89 A 16" gives gost89_A_16 and "gost89 A #16" gives gost89_A__16, since the space and
    // the # each turn into an underscore.
    std::string n = info.param.name;
    for (auto &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Vectors, PublishedCipher, ::testing::ValuesIn(kCipherVectors),
                         vectorTestName<::testing::TestParamInfo<CipherVector>>);

// Twenty sections: 19 full ones of 1024 bytes and a last one of 544. Pieces of 777 bytes fit
// neither the 8-byte block nor the section, so the second piece, bytes 777 to 1553, has the first
// key change inside it.
TEST(PublishedCipherLong, MagmaCtrAcpkmTwentyThousandBytes) {
    LibraryContext lib;
    Bytes out = runCipher(lib.get(), {M, VL_CRYPT_MODE_CTR, VL_CRYPT_MESHING_ACPKM, 1024}, fromHex(kKuzKey),
                          fromHex("12345678"), countingBytes(20000), false, 777);
    auto slice = [&](std::size_t from) { return vltest::toHex(out.data() + from, 16); };
    EXPECT_EQ(slice(0), "3b9b2ca9ba7d3dac9f06d3030acc036d");
    // The last two blocks under the first key; the next offset, 1024, is the first output after
    // the key change.
    EXPECT_EQ(slice(1008), "7a914a80a25680b482366e2d223745cf");
    EXPECT_EQ(slice(1024), "c849c28b0662babcf67d4e21f90865b5");
    EXPECT_EQ(slice(2048), "fc108642b2ff117fef88101c31859c51");
    // The last 16 bytes depend on all 19 key changes, as each section key is derived from the one
    // before.
    EXPECT_EQ(slice(19984), "5249b471c105d7dc7a7d83991c3167b0");
}

struct MacVector {
    const char *name;
    MacSpec spec;
    const char *key;
    const char *msg;  // "#N": the counting sequence of N bytes
    const char *mac;
};

// The # rows step around the 8-byte block (7, 8, 9 and 15, 16, 17) and the 1024-byte meshing
// section. At 1025 bytes the key change first takes effect, which is why that length has a meshed
// and a plain value, 13f6eddb and 31b942f3 for type A. GOST 28147-89 rows that name no meshing get
// the default, which is the meshed result. In the Magma ACPKM rows, 12 bytes stay inside one
// 16-byte section, while 40 bytes fill two and half of a third.
const MacVector kMacVectors[] = {
    {"kuznyechik OMAC", {K}, kKuzKey, kKuzPt, "336f4d296059fbe34ddeb35b37749c67"},
    {"magma OMAC", {M}, kMagmaKey, kMagmaPt, "154e72102030c5bb"},
    {"magma OMAC-ACPKM 12", {M, VL_CRYPT_MESHING_ACPKM_MASTER, 16, 80}, kKuzKey, "1122334455667700ffeeddcc",
     "a0540e3730acbcf3"},
    {"magma OMAC-ACPKM 40", {M, VL_CRYPT_MESHING_ACPKM_MASTER, 16, 80}, kKuzKey,
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a1122334455667788", "34008dad5496bb8e"},
    {"kuznyechik OMAC-ACPKM 24", {K, VL_CRYPT_MESHING_ACPKM_MASTER, 32, 96}, kKuzKey,
     "1122334455667700ffeeddccbbaa99880011223344556677", "b5367f47b62b995eeb2a648c5843145e"},
    {"gost89 A 16", {A}, "9d05b79e90cad00a2cdad22ef4e86f5cf5dc37681985b3bfaa18c1c3050a91a2",
     "b5a1f0e3ce2f021d676194345c41e36e", "f81f08a3"},
    {"gost89 A 1035 meshed", {A}, "80d9a0dc21f9304075fe491b9e7190917888216039e7c92bfb551df4dd2b0a01",
     published::kMacLongMsg, "90f2119a"},
    {"gost89 A 10", {A}, "a9b637cc6d9b2f25b0df47045068b0274127586abd0a6e502fc6fcc03e2942a5", "1debe6790a5900e68e5c",
     "317c16e4"},
    {"gost89 A 6", {A}, "b06c48230a6ef4ec27980123a7d8bf6089efade88f79148c185c9adaef0bdda0", "ef068f14c904", "e972aebf"},
    {"gost89 B 16", {B}, "33d3ef0119950e15a16975ae562717796347ab629d4af034d31e6974ec3148fc",
     "02f8ec2b4d1fbc7c6e47e387227541a7", "f5551f28"},
    {"gost89 A 8", {A}, "423581910ba999ffd943f8c619551f2f2d4540201e1d327ab1076b4f4590d980", "f3b229d27a370312",
     "6e15fae8"},
    // The empty message: the state never leaves zero.
    {"gost89 A 0", {A}, "26cbb9f00c629faa4a1db6300901568966d4e40efef6106b6ce8043ae3614b19", "", "00000000"},
    {"gost89 A #0", {A}, kCountKey, "#0", "00000000"},
    {"gost89 Z #0", {Z}, kCountKey, "#0", "00000000"},
    {"gost89 A #1", {A}, kCountKey, "#1", "160a760e"},
    {"gost89 Z #1", {Z}, kCountKey, "#1", "da6cbaee"},
    {"gost89 A #4", {A}, kCountKey, "#4", "d401312e"},
    {"gost89 Z #4", {Z}, kCountKey, "#4", "2c3117ff"},
    {"gost89 A #7", {A}, kCountKey, "#7", "333219bb"},
    {"gost89 Z #7", {Z}, kCountKey, "#7", "e449d00f"},
    {"gost89 A #8", {A}, kCountKey, "#8", "0cdc756b"},
    {"gost89 Z #8", {Z}, kCountKey, "#8", "07cbec0d"},
    {"gost89 A #9", {A}, kCountKey, "#9", "f12df43f"},
    {"gost89 Z #9", {Z}, kCountKey, "#9", "5bee3e7e"},
    {"gost89 A #15", {A}, kCountKey, "#15", "31eab890"},
    {"gost89 Z #15", {Z}, kCountKey, "#15", "e4dcd497"},
    {"gost89 A #16", {A}, kCountKey, "#16", "e512e663"},
    {"gost89 Z #16", {Z}, kCountKey, "#16", "3adb5f5d"},
    {"gost89 A #17", {A}, kCountKey, "#17", "d3386c7c"},
    {"gost89 Z #17", {Z}, kCountKey, "#17", "4f37f8f8"},
    {"gost89 A #64", {A}, kCountKey, "#64", "19841646"},
    {"gost89 Z #64", {Z}, kCountKey, "#64", "af79c064"},
    {"gost89 A #100", {A}, kCountKey, "#100", "ceb304ba"},
    {"gost89 Z #100", {Z}, kCountKey, "#100", "7cc17ec8"},
    {"gost89 A #1024", {A}, kCountKey, "#1024", "f01e9d45"},
    {"gost89 Z #1024", {Z}, kCountKey, "#1024", "3163e525"},
    {"gost89 A #1025 meshed", {A}, kCountKey, "#1025", "13f6eddb"},
    {"gost89 Z #1025 meshed", {Z}, kCountKey, "#1025", "a0c62d4f"},
    {"gost89 A #1025 plain", {A, VL_CRYPT_MESHING_NONE}, kCountKey, "#1025", "31b942f3"},
    {"gost89 Z #1025 plain", {Z, VL_CRYPT_MESHING_NONE}, kCountKey, "#1025", "effcc77d"},
    {"gost89 A #2100 meshed", {A}, kCountKey, "#2100", "f10025a6"},
    {"gost89 Z #2100 meshed", {Z}, kCountKey, "#2100", "103fc71c"},
    {"gost89 A #2100 plain", {A, VL_CRYPT_MESHING_NONE}, kCountKey, "#2100", "a557e202"},
    {"gost89 Z #2100 plain", {Z, VL_CRYPT_MESHING_NONE}, kCountKey, "#2100", "e65a1d52"},
};

class PublishedMac : public ::testing::TestWithParam<MacVector> {
protected:
    LibraryContext lib;
};

TEST_P(PublishedMac, MacsInOneCallAndInPieces) {
    const MacVector &v = GetParam();
    Bytes key = fromHex(v.key);
    // "#9" gives nine counting bytes. An empty msg has NUL as its first character, so it takes the
    // fromHex branch and comes out as no bytes, the same input as "#0".
    Bytes msg = v.msg[0] == '#' ? countingBytes(std::stoul(v.msg + 1)) : fromHex(v.msg);
    // The expected value also sets the tag length to ask for: the 8 digits of "f81f08a3" request 4
    // bytes.
    std::size_t len = std::string(v.mac).size() / 2;
    // The empty braces pass no IV, which is optional for the GOST 28147-89 MAC and not used by the
    // others.
    EXPECT_EQ(toHex(runMac(lib.get(), v.spec, key, {}, msg, len)), v.mac);
    // OMAC treats the final block specially, so a full block has to be held back until it is known
    // whether more follows. Pieces of 8 bytes test this with Magma, where each one ends on a block
    // boundary; 3 and 17 leave partial blocks between calls.
    for (std::size_t chunk : {1, 3, 8, 17, 1000})
        EXPECT_EQ(toHex(runMac(lib.get(), v.spec, key, {}, msg, len, chunk)), v.mac) << "chunk " << chunk;
}

INSTANTIATE_TEST_SUITE_P(Vectors, PublishedMac, ::testing::ValuesIn(kMacVectors),
                         vectorTestName<::testing::TestParamInfo<MacVector>>);

// RFC 9058's Kuznyechik example through the portable and the carry-less paths.
TEST(PublishedMgm, KuznyechikExampleOnBothFieldPaths) {
    const Bytes key = fromHex(kKuzKey), nonce = fromHex("1122334455667700ffeeddccbbaa9988");
    // 41 bytes, two blocks and 9 over, so the last AAD block has to be zero-padded before it is
    // authenticated.
    const Bytes aad = fromHex("0202020202020202010101010101010104040404040404040303030303030303ea0505050505050505");
    // 67 bytes, four blocks and 3 over, so the text ends on a partial block too and the tag covers
    // padded ciphertext.
    const Bytes pt = fromHex(
        "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011aabbcc");
    const char *ct =
        "a9757b8147956e9055b8a33de89f42fc8075d2212bf9fd5bd3f7069aadc16b39497ab15915a6ba85936b5d0ea9f6851cc60c14d4d3f883d0ab94420695c76deb2c7552";
    const char *tag = "cf5d656f40c34f5c46e8bb0e29fcdb4c";
    // The portable path runs on any machine; the carry-less one joins if the CPU supports it, so
    // elsewhere the test passes without having tried it.
    std::vector<bool> paths = {false};
    if (vl_crypt_cpu_has_clmul()) paths.push_back(true);
    for (bool clmul : paths)
        for (bool decrypt : {false, true})
            for (std::size_t chunk : {pt.size(), std::size_t(1), std::size_t(7), std::size_t(16)}) {
                // The path choice is set on the context, so each combination gets a new one, and
                // the choice is made before the cipher handle is created.
                LibraryContext lib;
                vl_crypt_use_clmul(lib.get(), clmul);
                vl_crypt_cipher_ctx *c = nullptr;
                ASSERT_EQ(vl_crypt_cipher_create(lib.get(), K, &c), VL_CRYPT_OK);
                vl_crypt_cipher_params p{};
                p.mode = VL_CRYPT_MODE_MGM;
                p.iv = nonce.data();
                p.iv_len = 16;
                p.aad = aad.data();
                p.aad_len = static_cast<std::uint32_t>(aad.size());
                Bytes in = decrypt ? fromHex(ct) : pt, out(in.size());
                // All the AAD goes in through the params here, before the first data byte; the
                // loop below feeds text only.
                ASSERT_EQ(decrypt ? vl_crypt_cipher_decrypt_init(c, key.data(), 32, &p)
                                  : vl_crypt_cipher_encrypt_init(c, key.data(), 32, &p),
                          VL_CRYPT_OK);
                // Without this check a context that ignored the setting would still pass, as both
                // paths must give the same tag.
                EXPECT_EQ(c->mgm_clmul, clmul);
                // min shortens the last piece: with chunks of 16 the 67 bytes end in a call of 3.
                for (std::size_t off = 0; off < in.size(); off += chunk) {
                    std::size_t len = std::min(chunk, in.size() - off);
                    ASSERT_EQ(decrypt ? vl_crypt_cipher_decrypt(c, in.data() + off, out.data() + off, len)
                                      : vl_crypt_cipher_encrypt(c, in.data() + off, out.data() + off, len),
                              VL_CRYPT_OK);
                }
                std::uint8_t t[16];
                // The tag depends on the lengths of the AAD and the text, so it is taken once all
                // the data is in. Decryption must yield the same tag, because MGM authenticates
                // the ciphertext in both directions.
                ASSERT_EQ(vl_crypt_mgm_tag(c, t, 16), VL_CRYPT_OK);
                EXPECT_EQ(toHex(out), decrypt ? toHex(pt) : ct) << "clmul " << clmul << " chunk " << chunk;
                EXPECT_EQ(toHex(t, 16), tag) << "clmul " << clmul << " decrypt " << decrypt << " chunk " << chunk;
                vl_crypt_cipher_destroy(c);
            }
}

TEST(PublishedKeyWrap, DiversificationAndWrapMatchPublishedValues) {
    LibraryContext lib;
    Bytes kek = fromHex("ec44b411637fc66b680e0e721642b99bb1e792ee183cab872254d5850e692ed9");
    Bytes ukm = fromHex("882676dc2ccd53e3");
    Bytes cek = fromHex("76349ba2907d81428f8f1bc06091a2b5bb424d709bb3d1eb47daaf7f47cd3703");
    // Diversification overwrites the key in place, so it works on a copy; kek itself is needed
    // unchanged for the wrap and unwrap below.
    Bytes diversified = kek;
    ASSERT_EQ(vl_crypt_kek_diversify(lib.get(), A, diversified.data(), 32, ukm.data(), 8), VL_CRYPT_OK);
    EXPECT_EQ(toHex(diversified), "d8f78085f7eb96766bdedf9450195951450cbbc2c510d588bc1f4ea9f66d39eb");

    vl_crypt_wrapped_key w{};
    ASSERT_EQ(vl_crypt_key_wrap(lib.get(), A, kek.data(), 32, cek.data(), 32, ukm.data(), 8, &w), VL_CRYPT_OK);
    // The three fields are joined in order, 8 + 32 + 4 = 44 bytes. w.ukm has room for 16, and the
    // 8 given here are compared.
    EXPECT_EQ(toHex(w.ukm, 8) + toHex(w.encrypted_key, 32) + toHex(w.mac, 4),
              "882676dc2ccd53e36be8cffcf11616cad1ee673b8f364fd7e36a635c4c398d9133832c5694b29defea6196c4");
    std::uint8_t back[32];
    // The UKM is not passed again, since it travels inside w. A match with cek closes the round
    // trip.
    ASSERT_EQ(vl_crypt_key_unwrap(lib.get(), A, kek.data(), 32, &w, back, sizeof back), VL_CRYPT_OK);
    EXPECT_EQ(toHex(back, 32), toHex(cek));
}

}  // namespace
