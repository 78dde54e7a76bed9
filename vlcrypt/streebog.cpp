// Streebog: the LPS transform runs through eight 256-entry tables built at
// compile time from the byte substitution and the linear map, so one LPS is
// 64 table reads and XORs.
#include "vlcrypt/streebog.h"

#include "vlcrypt/secure_mem.h"

#include <array>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Streebog words are read in the machine's byte order");

namespace vlcrypt {
namespace {

constexpr unsigned char kPi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,
    233, 119, 240, 219, 147, 46,  153, 186, 23,  54,  241, 187, 20,  205, 95,  193,
    249, 24,  101, 90,  226, 92,  239, 33,  129, 28,  60,  66,  139, 1,   142, 79,
    5,   132, 2,   174, 227, 106, 143, 160, 6,   11,  237, 152, 127, 212, 211, 31,
    235, 52,  44,  81,  234, 200, 72,  171, 242, 42,  104, 162, 253, 58,  206, 204,
    181, 112, 14,  86,  8,   12,  118, 18,  191, 114, 19,  71,  156, 183, 93,  135,
    21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158, 178, 177,
    50,  117, 25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,
    223, 245, 36,  169, 62,  168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,
    224, 15,  236, 222, 122, 148, 176, 188, 220, 232, 40,  80,  78,  51,  10,  74,
    167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,  130, 100, 159, 38,  65,
    173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213, 149, 59,
    7,   88,  179, 64,  134, 172, 29,  247, 48,  55,  107, 228, 136, 217, 231, 137,
    225, 27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144, 202, 216, 133, 97,
    32,  113, 103, 164, 45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,
    89,  166, 116, 210, 230, 244, 180, 192, 209, 102, 175, 194, 57,  75,  99,  182};

// Rows of the linear map l; row 0 belongs to the most significant bit.
constexpr std::uint64_t kA[64] = {
    0x8e20faa72ba0b470, 0x47107ddd9b505a38, 0xad08b0e0c3282d1c, 0xd8045870ef14980e,
    0x6c022c38f90a4c07, 0x3601161cf205268d, 0x1b8e0b0e798c13c8, 0x83478b07b2468764,
    0xa011d380818e8f40, 0x5086e740ce47c920, 0x2843fd2067adea10, 0x14aff010bdd87508,
    0x0ad97808d06cb404, 0x05e23c0468365a02, 0x8c711e02341b2d01, 0x46b60f011a83988e,
    0x90dab52a387ae76f, 0x486dd4151c3dfdb9, 0x24b86a840e90f0d2, 0x125c354207487869,
    0x092e94218d243cba, 0x8a174a9ec8121e5d, 0x4585254f64090fa0, 0xaccc9ca9328a8950,
    0x9d4df05d5f661451, 0xc0a878a0a1330aa6, 0x60543c50de970553, 0x302a1e286fc58ca7,
    0x18150f14b9ec46dd, 0x0c84890ad27623e0, 0x0642ca05693b9f70, 0x0321658cba93c138,
    0x86275df09ce8aaa8, 0x439da0784e745554, 0xafc0503c273aa42a, 0xd960281e9d1d5215,
    0xe230140fc0802984, 0x71180a8960409a42, 0xb60c05ca30204d21, 0x5b068c651810a89e,
    0x456c34887a3805b9, 0xac361a443d1c8cd2, 0x561b0d22900e4669, 0x2b838811480723ba,
    0x9bcf4486248d9f5d, 0xc3e9224312c8c1a0, 0xeffa11af0964ee50, 0xf97d86d98a327728,
    0xe4fa2054a80b329c, 0x727d102a548b194e, 0x39b008152acb8227, 0x9258048415eb419d,
    0x492c024284fbaec0, 0xaa16012142f35760, 0x550b8e9e21f7a530, 0xa48b474f9ef5dc18,
    0x70a6a56e2440598e, 0x3853dc371220a247, 0x1ca76e95091051ad, 0x0edd37c48a08a6d8,
    0x07e095624504536c, 0x8d70c431ac02a736, 0xc83862965601dd1b, 0x641c314b2b8ee083};

// Iteration constants C1..C12, each as eight little-endian 64-bit words.
constexpr std::uint64_t kC[12][8] = {
    {0xdd806559f2a64507, 0x05767436cc744d23, 0xa2422a08a460d315, 0x4b7ce09192676901,
     0x714eb88d7585c4fc, 0x2f6a76432e45d016, 0xebcb2f81c0657c1f, 0xb1085bda1ecadae9},
    {0xe679047021b19bb7, 0x55dda21bd7cbcd56, 0x5cb561c2db0aa7ca, 0x9ab5176b12d69958,
     0x61d55e0f16b50131, 0xf3feea720a232b98, 0x4fe39d460f70b5d7, 0x6fa3b58aa99d2f1a},
    {0x991e96f50aba0ab2, 0xc2b6f443867adb31, 0xc1c93a376062db09, 0xd3e20fe490359eb1,
     0xf2ea7514b1297b7b, 0x06f15e5f529c1f8b, 0x0a39fc286a3d8435, 0xf574dcac2bce2fc7},
    {0x220cbebc84e3d12e, 0x3453eaa193e837f1, 0xd8b71333935203be, 0xa9d72c82ed03d675,
     0x9d721cad685e353f, 0x488e857e335c3c7d, 0xf948e1a05d71e4dd, 0xef1fdfb3e81566d2},
    {0x601758fd7c6cfe57, 0x7a56a27ea9ea63f5, 0xdfff00b723271a16, 0xbfcd1747253af5a3,
     0x359e35d7800fffbd, 0x7f151c1f1686104a, 0x9a3f410c6ca92363, 0x4bea6bacad474799},
    {0xfa68407a46647d6e, 0xbf71c57236904f35, 0x0af21f66c2bec6b6, 0xcffaa6b71c9ab7b4,
     0x187f9ab49af08ec6, 0x2d66c4f95142a46c, 0x6fa4c33b7a3039c0, 0xae4faeae1d3ad3d9},
    {0x8886564d3a14d493, 0x3517454ca23c4af3, 0x06476983284a0504, 0x0992abc52d822c37,
     0xd3473e33197a93c9, 0x399ec6c7e6bf87c9, 0x51ac86febf240954, 0xf4c70e16eeaac5ec},
    {0xa47f0dd4bf02e71e, 0x36acc2355951a8d9, 0x69d18d2bd1a5c42f, 0xf4892bcb929b0690,
     0x89b4443b4ddbc49a, 0x4eb7f8719c36de1e, 0x03e7aa020c6e4141, 0x9b1f5b424d93c9a7},
    {0x7261445183235adb, 0x0e38dc92cb1f2a60, 0x7b2b8a9aa6079c54, 0x800a440bdbb2ceb1,
     0x3cd955b7e00d0984, 0x3a7d3a1b25894224, 0x944c9ad8ec165fde, 0x378f5a541631229b},
    {0x74b4c7fb98459ced, 0x3698fad1153bb6c3, 0x7a1e6c303b7652f4, 0x9fe76702af69334b,
     0x1fffe18a1b336103, 0x8941e71cff8a78db, 0x382ae548b2e4f3f3, 0xabbedea680056f52},
    {0x6bcaa4cd81f32d1b, 0xdea2594ac06fd85d, 0xefbacd1d7d476e98, 0x8a1d71efea48b9ca,
     0x2001802114846679, 0xd8fa6bbbebab0761, 0x3002c6cd635afe94, 0x7bcd9ed0efc889fb},
    {0x48bc924af11bd720, 0xfaf417d5d9b21b99, 0xe71da4aa88e12852, 0x5d80ef9d1891cc86,
     0xf82012d430219f9b, 0xcda43c32bcdf1d77, 0xd21380b00449b17a, 0x378ee767f11631ba}};

using LpsTables = std::array<std::array<std::uint64_t, 256>, 8>;

// Table j maps a byte v of input word j to l(pi(v) << 8j): the transposition
// sends byte k of word j to byte j of word k, and l is linear.
constexpr LpsTables makeLpsTables() {
    LpsTables t{};
    for (int j = 0; j < 8; ++j)
        for (int v = 0; v < 256; ++v) {
            std::uint64_t acc = 0;
            unsigned s = kPi[v];
            for (int bit = 0; bit < 8; ++bit)
                if (s >> bit & 1) acc ^= kA[63 - 8 * j - bit];
            t[j][v] = acc;
        }
    return t;
}

alignas(64) constexpr LpsTables kLps = makeLpsTables();

// out = LPS(a ^ b); out may be a or b. The XOR goes to a small buffer
// whose bytes are then read directly: byte k of word j selects table j's
// entry for output word k.
inline void lpsXor(std::uint64_t out[8], const std::uint64_t a[8], const std::uint64_t b[8]) {
    std::uint64_t x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) x[j] = a[j] ^ b[j];
    const unsigned char *y = reinterpret_cast<const unsigned char *>(x);
#define VL_LPS_WORD(k)                                                                                   \
    out[k] = kLps[0][y[k]] ^ kLps[1][y[8 + k]] ^ kLps[2][y[16 + k]] ^ kLps[3][y[24 + k]] ^            \
             kLps[4][y[32 + k]] ^ kLps[5][y[40 + k]] ^ kLps[6][y[48 + k]] ^ kLps[7][y[56 + k]]
    VL_LPS_WORD(0);
    VL_LPS_WORD(1);
    VL_LPS_WORD(2);
    VL_LPS_WORD(3);
    VL_LPS_WORD(4);
    VL_LPS_WORD(5);
    VL_LPS_WORD(6);
    VL_LPS_WORD(7);
#undef VL_LPS_WORD
}

// Message blocks are the little-endian encoding of the 512-bit vector, as
// the words of this (little-endian) machine hold them.
inline void loadBlock(std::uint64_t m[8], const unsigned char *p) { std::memcpy(m, p, 64); }

// h = g_N(h, m) = E(LPS(h ^ N), m) ^ h ^ m, where E runs twelve rounds
// state = LPS(state ^ K_i) beside the key schedule K_i+1 = LPS(K_i ^ C_i).
// The round loop stays a loop: unrolled, the code outgrows the processor's
// instruction caches and runs slower. work holds 16 words of round values.
void compress(std::uint64_t h[8], const std::uint64_t n[8], const std::uint64_t m[8], std::uint64_t work[16]) {
    std::uint64_t *k = work, *st = work + 8;
    lpsXor(k, h, n);
    std::memcpy(st, m, 64);
    for (int i = 0; i < 12; ++i) {
        lpsXor(st, st, k);
        lpsXor(k, k, kC[i]);
    }
    for (int i = 0; i < 8; ++i) h[i] ^= st[i] ^ k[i] ^ m[i];
}

// a = a + b mod 2^512.
void add512(std::uint64_t a[8], const std::uint64_t b[8]) {
    unsigned carry = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint64_t s = a[i] + b[i];
        unsigned c1 = s < a[i];
        std::uint64_t s2 = s + carry;
        unsigned c2 = s2 < s;
        a[i] = s2;
        carry = c1 | c2;
    }
}

void addBits(std::uint64_t n[8], std::uint64_t bits) {
    std::uint64_t add[8] = {bits, 0, 0, 0, 0, 0, 0, 0};
    add512(n, add);
}

void processBlock(StreebogState *s, const unsigned char *p) {
    std::uint64_t *m = s->work + 16;
    loadBlock(m, p);
    compress(s->h, s->n, m, s->work);
    addBits(s->n, 512);
    add512(s->sigma, m);
}

}  // namespace

void streebog_init(StreebogState *s, int out_512) {
    std::memset(s, 0, sizeof *s);
    s->out_512 = out_512 ? 1 : 0;
    if (!s->out_512)
        for (auto &w : s->h) w = 0x0101010101010101ULL;
}

void streebog_update(StreebogState *s, const unsigned char *data, std::size_t len) {
    if (s->pending_len) {
        std::size_t take = 64 - s->pending_len;
        if (take > len) take = len;
        std::memcpy(s->pending + s->pending_len, data, take);
        s->pending_len += take;
        data += take;
        len -= take;
        if (s->pending_len < 64) return;
        processBlock(s, s->pending);
        s->pending_len = 0;
    }
    for (; len >= 64; data += 64, len -= 64) processBlock(s, data);
    if (len) {
        std::memcpy(s->pending, data, len);
        s->pending_len = len;
    }
}

void streebog_final(StreebogState *s, unsigned char *out) {
    static const std::uint64_t zero[8] = {};
    std::uint64_t *m = s->work + 16;
    std::memset(s->pending + s->pending_len, 0, 64 - s->pending_len);
    s->pending[s->pending_len] = 0x01;
    loadBlock(m, s->pending);
    compress(s->h, s->n, m, s->work);
    addBits(s->n, 8 * static_cast<std::uint64_t>(s->pending_len));
    add512(s->sigma, m);
    compress(s->h, zero, s->n, s->work);
    compress(s->h, zero, s->sigma, s->work);

    unsigned char full[64];
    std::memcpy(full, s->h, 64);
    if (s->out_512)
        std::memcpy(out, full, 64);
    else
        std::memcpy(out, full + 32, 32);
    secure_zero(full, sizeof full);
    secure_zero(s, sizeof *s);
}

}  // namespace vlcrypt
