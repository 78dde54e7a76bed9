// GOST R 34.11-94: 32-byte blocks, a step function of four GOST 28147-89
// encryptions keyed from the chaining value and the block, and the psi shuffle.
// The encryption here is the plain, unmasked one: its keys are derived from
// the message, which the hash does not keep secret from its own caller.
#include "vlcrypt/gost94.h"

#include "vlcrypt/secure_mem.h"

#include <cstring>

namespace vlcrypt {

const Gost89Sbox kGost94CryptoProSbox = {
    {0xA, 0x4, 0x5, 0x6, 0x8, 0x1, 0x3, 0x7, 0xD, 0xC, 0xE, 0x0, 0x9, 0x2, 0xB, 0xF},
    {0x5, 0xF, 0x4, 0x0, 0x2, 0xD, 0xB, 0x9, 0x1, 0x7, 0x6, 0x3, 0xC, 0xE, 0xA, 0x8},
    {0x7, 0xF, 0xC, 0xE, 0x9, 0x4, 0x1, 0x0, 0x3, 0xB, 0x5, 0x2, 0x6, 0xA, 0x8, 0xD},
    {0x4, 0xA, 0x7, 0xC, 0x0, 0xF, 0x2, 0x8, 0xE, 0x1, 0x6, 0x5, 0xD, 0xB, 0x9, 0x3},
    {0x7, 0x6, 0x4, 0xB, 0x9, 0xC, 0x2, 0xA, 0x1, 0x8, 0x0, 0xE, 0xF, 0xD, 0x3, 0x5},
    {0x7, 0x6, 0x2, 0x4, 0xD, 0x9, 0xF, 0x0, 0xA, 0x1, 0x5, 0xB, 0x8, 0xE, 0xC, 0x3},
    {0xD, 0xE, 0x4, 0x1, 0x7, 0x0, 0x5, 0xA, 0x3, 0xC, 0x8, 0xF, 0x6, 0x2, 0x9, 0xB},
    {0x1, 0x3, 0xA, 0x9, 0x5, 0xB, 0x4, 0xF, 0x8, 0x6, 0x7, 0xE, 0xD, 0x0, 0x2, 0xC}};

const Gost89Sbox kGost94TestSbox = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12}};

namespace {

struct CryptoProTables {
    Gost89StepTables tables;
    CryptoProTables() { gost89_expand_sbox(kGost94CryptoProSbox, &tables); }
};

inline std::uint32_t step(const Gost89StepTables &t, std::uint32_t x) {
    return t.t[0][x & 0xff] ^ t.t[1][x >> 8 & 0xff] ^ t.t[2][x >> 16 & 0xff] ^ t.t[3][x >> 24];
}

// GOST 28147-89 encryption of the four 64-bit blocks (low half N1, high half
// N2) under their four keys, interleaved: each encryption is a 32-round
// chain, and four chains side by side keep the processor busy.
void encrypt4(const Gost89StepTables &t, const std::uint32_t k[4][8], const std::uint64_t in[4], std::uint64_t out[4]) {
    std::uint32_t n1[4], n2[4];
    for (int b = 0; b < 4; ++b) {
        n1[b] = static_cast<std::uint32_t>(in[b]);
        n2[b] = static_cast<std::uint32_t>(in[b] >> 32);
    }
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 8; i += 2) {
#pragma GCC unroll 4
            for (int b = 0; b < 4; ++b) n2[b] ^= step(t, n1[b] + k[b][i]);
#pragma GCC unroll 4
            for (int b = 0; b < 4; ++b) n1[b] ^= step(t, n2[b] + k[b][i + 1]);
        }
    for (int i = 7; i > 0; i -= 2) {
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) n2[b] ^= step(t, n1[b] + k[b][i]);
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) n1[b] ^= step(t, n2[b] + k[b][i - 1]);
    }
    for (int b = 0; b < 4; ++b) out[b] = static_cast<std::uint64_t>(n1[b]) << 32 | n2[b];
}

// The byte transposition P: output byte i + 4k takes input byte 8i + k, so
// key word k gathers byte k of each of the four 64-bit words.
void transposeKey(std::uint32_t key[8], const std::uint64_t w[4]) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const int sh = 8 * k;
        key[k] = static_cast<std::uint32_t>((w[0] >> sh) & 0xff) | static_cast<std::uint32_t>((w[1] >> sh) & 0xff) << 8 |
                 static_cast<std::uint32_t>((w[2] >> sh) & 0xff) << 16 |
                 static_cast<std::uint32_t>((w[3] >> sh) & 0xff) << 24;
    }
}

// A(y4 || y3 || y2 || y1) = (y1 ^ y2) || y4 || y3 || y2.
inline void transformA(std::uint64_t y[4]) {
    std::uint64_t top = y[0] ^ y[1];
    y[0] = y[1];
    y[1] = y[2];
    y[2] = y[3];
    y[3] = top;
}

// psi^n on sixteen 16-bit words: each application drops the lowest word and
// appends the XOR of words 1, 2, 3, 4, 13 and 16 on top.
void psi(std::uint64_t y[4], int n) {
    std::uint16_t w[16 + 64];
    for (int i = 0; i < 16; ++i) w[i] = static_cast<std::uint16_t>(y[i / 4] >> (16 * (i % 4)));
    for (int j = 0; j < n; ++j)
        w[16 + j] = w[j] ^ w[j + 1] ^ w[j + 2] ^ w[j + 3] ^ w[j + 12] ^ w[j + 15];
    for (int i = 0; i < 4; ++i)
        y[i] = static_cast<std::uint64_t>(w[n + 4 * i]) | static_cast<std::uint64_t>(w[n + 4 * i + 1]) << 16 |
               static_cast<std::uint64_t>(w[n + 4 * i + 2]) << 32 | static_cast<std::uint64_t>(w[n + 4 * i + 3]) << 48;
}

constexpr std::uint64_t kC3[4] = {0xff00ff00ff00ff00ULL, 0x00ff00ff00ff00ffULL, 0xff0000ff00ffff00ULL,
                                  0xff00ffff000000ffULL};

void stepFunction(const Gost89StepTables &t, std::uint64_t h[4], const std::uint64_t m[4]) {
    std::uint64_t u[4], v[4], w[4], s[4];
    std::uint32_t keys[4][8];
    std::memcpy(u, h, sizeof u);
    std::memcpy(v, m, sizeof v);
    for (int j = 0; j < 4; ++j) {
        if (j > 0) {
            transformA(u);
            if (j == 2)
                for (int i = 0; i < 4; ++i) u[i] ^= kC3[i];
            transformA(v);
            transformA(v);
        }
        for (int i = 0; i < 4; ++i) w[i] = u[i] ^ v[i];
        transposeKey(keys[j], w);
    }
    encrypt4(t, keys, h, s);
    psi(s, 12);
    for (int i = 0; i < 4; ++i) s[i] ^= m[i];
    psi(s, 1);
    for (int i = 0; i < 4; ++i) s[i] ^= h[i];
    psi(s, 61);
    std::memcpy(h, s, sizeof s);
    secure_zero(u, sizeof u);
    secure_zero(v, sizeof v);
    secure_zero(w, sizeof w);
    secure_zero(s, sizeof s);
    secure_zero(keys, sizeof keys);
}

inline void loadBlock(std::uint64_t m[4], const unsigned char *p) {
    for (int i = 0; i < 4; ++i) {
        std::uint64_t w = 0;
        for (int b = 7; b >= 0; --b) w = w << 8 | p[8 * i + b];
        m[i] = w;
    }
}

void add256(std::uint64_t a[4], const std::uint64_t b[4]) {
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t s = a[i] + b[i];
        unsigned c1 = s < a[i];
        std::uint64_t s2 = s + carry;
        carry = c1 | (s2 < s);
        a[i] = s2;
    }
}

void processBlock(Gost94State *s, const unsigned char *p) {
    std::uint64_t m[4];
    loadBlock(m, p);
    add256(s->sigma, m);
    stepFunction(*s->tables, s->h, m);
    secure_zero(m, sizeof m);
}

}  // namespace

const Gost89StepTables &gost94_cryptopro_tables() {
    static const CryptoProTables tables;
    return tables.tables;
}

void gost94_init(Gost94State *s, const Gost89StepTables *tables) {
    std::memset(s, 0, sizeof *s);
    s->tables = tables ? tables : &gost94_cryptopro_tables();
}

void gost94_update(Gost94State *s, const unsigned char *data, std::size_t len) {
    s->length += len;
    if (s->pending_len) {
        std::size_t take = 32 - s->pending_len;
        if (take > len) take = len;
        std::memcpy(s->pending + s->pending_len, data, take);
        s->pending_len += take;
        data += take;
        len -= take;
        if (s->pending_len < 32) return;
        processBlock(s, s->pending);
        s->pending_len = 0;
    }
    for (; len >= 32; data += 32, len -= 32) processBlock(s, data);
    if (len) {
        std::memcpy(s->pending, data, len);
        s->pending_len = len;
    }
}

void gost94_final(Gost94State *s, unsigned char *out) {
    if (s->pending_len) {
        std::memset(s->pending + s->pending_len, 0, 32 - s->pending_len);
        processBlock(s, s->pending);
    }
    const std::uint64_t bits[4] = {s->length << 3, s->length >> 61, 0, 0};
    std::uint64_t sigma[4];
    std::memcpy(sigma, s->sigma, sizeof sigma);
    stepFunction(*s->tables, s->h, bits);
    stepFunction(*s->tables, s->h, sigma);
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<unsigned char>(s->h[i] >> (8 * b));
    secure_zero(sigma, sizeof sigma);
    secure_zero(s, sizeof *s);
}

}  // namespace vlcrypt
