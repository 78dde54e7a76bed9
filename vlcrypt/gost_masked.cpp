#include "vlcrypt/gost_masked.h"

#include "vlcrypt/drbg.h"
#include "vlcrypt/secure_mem.h"
#include "vlcrypt/value_barrier.h"

#include <cstring>

namespace vlcrypt {

namespace {

inline std::uint32_t load_le(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void store_le(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline std::uint32_t load_be(const std::uint8_t *p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}
inline void store_be(std::uint8_t *p, std::uint32_t v) {
    p[3] = std::uint8_t(v);
    p[2] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v >> 16);
    p[0] = std::uint8_t(v >> 24);
}

// Substitution and rotation: the OR of four lookups, kept as two halves
// (bytes 0-1 and 2-3) so that the caller can fold in the faster half first.
struct RoundOutput {
    std::uint32_t low, high;
};
inline RoundOutput round_function(const GostMaskedState &s, std::uint32_t t) {
    return {value_barrier(s.sbox.t[0][t & 0xff] ^ s.sbox.t[1][(t >> 8) & 0xff]),
            value_barrier(s.sbox.t[2][(t >> 16) & 0xff] ^ s.sbox.t[3][t >> 24])};
}

// x + K from the selected shares, without K ever being formed:
// s ^ ((s ^ x) + S1 + S2 - s), with S1 - s stored as r.first. sx is s ^ x;
// the barrier keeps the two shares from being added to each other first.
inline std::uint32_t masked_add(std::uint32_t sx, const GostMaskedState::RoundShares &r) {
    std::uint32_t u = value_barrier(sx + r.first);
    return r.sel ^ (u + r.second);
}

// count rounds (even) of the schedule r on W independent blocks at once, so
// that the blocks' dependency chains overlap. Each round also forms the next
// round's s ^ x as (s ^ old half) ^ F, beside the half's own update, which
// takes one XOR off the chain from round to round.
template <int W>
inline void run_rounds(const GostMaskedState &s, const GostMaskedState::RoundShares *r, int count,
                       std::uint32_t (&n1)[W], std::uint32_t (&n2)[W]) {
    r = opaque_pointer(r);
    std::uint32_t sx[W];
    for (int k = 0; k < W; ++k) sx[k] = r[0].sel ^ n1[k];
#pragma GCC unroll 8
    for (int j = 0; j < count; j += 2) {
        for (int k = 0; k < W; ++k) {
            RoundOutput f = round_function(s, masked_add(sx[k], r[j]));
            sx[k] = value_barrier(value_barrier(r[j + 1].sel ^ n2[k]) ^ f.low) ^ f.high;
            n2[k] ^= f.low ^ f.high;
        }
        for (int k = 0; k < W; ++k) {
            RoundOutput f = round_function(s, masked_add(sx[k], r[j + 1]));
            if (j + 2 < count) sx[k] = value_barrier(value_barrier(r[j + 2].sel ^ n1[k]) ^ f.low) ^ f.high;
            n1[k] ^= f.low ^ f.high;
        }
    }
}

// GOST 28147-89 byte order: little-endian words, N1 first.
struct LittleEndianBlock {
    static void load(const std::uint8_t *in, std::uint32_t &n1, std::uint32_t &n2) {
        n1 = load_le(in);
        n2 = load_le(in + 4);
    }
    // After 32 rounds the halves come out as (n2, n1).
    static void store(std::uint8_t *out, std::uint32_t n1, std::uint32_t n2) {
        store_le(out, n2);
        store_le(out + 4, n1);
    }
    // The inverse of load.
    static void unload(std::uint8_t *out, std::uint32_t n1, std::uint32_t n2) {
        store_le(out, n1);
        store_le(out + 4, n2);
    }
    static std::uint32_t key_word(const std::uint8_t *key, int i) { return load_le(key + 4 * i); }
};

// Magma byte order: the block is the big-endian pair (a1, a0), a0 entering first.
struct BigEndianBlock {
    static void load(const std::uint8_t *in, std::uint32_t &n1, std::uint32_t &n2) {
        n1 = load_be(in + 4);
        n2 = load_be(in);
    }
    static void store(std::uint8_t *out, std::uint32_t n1, std::uint32_t n2) {
        store_be(out, n1);
        store_be(out + 4, n2);
    }
    static void unload(std::uint8_t *out, std::uint32_t n1, std::uint32_t n2) {
        store_be(out + 4, n1);
        store_be(out, n2);
    }
    static std::uint32_t key_word(const std::uint8_t *key, int i) { return load_be(key + 4 * i); }
};

// W blocks through the 32 rounds of schedule r; in and out may be the same.
template <class Order, int W>
inline void crypt_lanes(const GostMaskedState &s, const GostMaskedState::RoundShares *r, const std::uint8_t *in,
                        std::uint8_t *out) {
    std::uint32_t n1[W], n2[W];
    for (int k = 0; k < W; ++k) Order::load(in + 8 * k, n1[k], n2[k]);
    run_rounds<W>(s, r, 32, n1, n2);
    for (int k = 0; k < W; ++k) Order::store(out + 8 * k, n1[k], n2[k]);
}

// One block kept as loaded words (the pair Order::load gives) through the
// 32 encryption rounds; store followed by load swaps the halves, so the
// ciphertext block as loaded words is (n2, n1).
inline void encrypt_words(const GostMaskedState &s, std::uint32_t &w1, std::uint32_t &w2) {
    std::uint32_t n1[1] = {w1}, n2[1] = {w2};
    run_rounds<1>(s, s.enc, 32, n1, n2);
    w1 = n2[0];
    w2 = n1[0];
}

// Independent blocks go through in groups: one block's rounds form a chain
// of dependent lookups, and interleaving several chains keeps the core busy.
constexpr int kLanes = 4;

template <class Order>
void crypt_blocks(const GostMaskedState &s, const GostMaskedState::RoundShares *r, const std::uint8_t *in,
                  std::uint8_t *out, std::size_t blocks) {
    for (; blocks >= kLanes; blocks -= kLanes, in += 8 * kLanes, out += 8 * kLanes) crypt_lanes<Order, kLanes>(s, r, in, out);
    for (; blocks; --blocks, in += 8, out += 8) crypt_lanes<Order, 1>(s, r, in, out);
}

inline std::uint64_t load64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(std::uint8_t *p, std::uint64_t v) { std::memcpy(p, &v, 8); }

void init_state(void *state, int type) {
    gost89_expand_sbox(gost_sbox_rows(type), &static_cast<GostMaskedState *>(state)->sbox);
}

template <class Order>
void load_key(void *state, vl_crypt_ctx *ctx, const std::uint8_t *key, bool refresh) {
    auto *s = static_cast<GostMaskedState *>(state);
    if (refresh) {
        std::uint8_t bytes[64];
        vl_crypt_drbg_generate(ctx, bytes, 4);
        s->selector_bits = load_le(bytes);
        for (int j = 0; j < 32; ++j) s->selector[j] = ((s->selector_bits >> j) & 1) ? 0u : 0xffffffffu;
        s->selector_bits = 0;
        vl_crypt_drbg_generate(ctx, bytes, 64);
        for (int i = 0; i < 8; ++i) {
            s->m[i] = load_le(bytes + 4 * i);
            s->n[i] = load_le(bytes + 32 + 4 * i);
        }
        secure_zero(bytes, sizeof bytes);
    }
    for (int i = 0; i < 8; ++i) {
        std::uint32_t k = Order::key_word(key, i);
        s->share_one[i] = ~k - s->m[i];
        s->share_two[i] = k - s->n[i];
        k = 0;
    }
    for (int j = 0; j < 32; ++j) {
        int enc_index = j < 24 ? j % 8 : 7 - j % 8;
        int dec_index = j < 8 ? j : 7 - j % 8;
        std::uint32_t sel = s->selector[j];
        s->enc[j].sel = sel;
        s->enc[j].first = ((s->share_one[enc_index] & sel) | (s->share_two[enc_index] & ~sel)) - sel;
        s->enc[j].second = (s->m[enc_index] & sel) | (s->n[enc_index] & ~sel);
        s->dec[j].sel = sel;
        s->dec[j].first = ((s->share_one[dec_index] & sel) | (s->share_two[dec_index] & ~sel)) - sel;
        s->dec[j].second = (s->m[dec_index] & sel) | (s->n[dec_index] & ~sel);
    }
}

void wipe(void *state) {
    auto *s = static_cast<GostMaskedState *>(state);
    // The expanded S-boxes are public and stay for the next key.
    auto *from = reinterpret_cast<std::uint8_t *>(s->share_one);
    auto *to = reinterpret_cast<std::uint8_t *>(s) + sizeof *s;
    secure_zero(from, static_cast<std::size_t>(to - from));
}

template <class Order>
void encrypt(const void *state, const std::uint8_t *in, std::uint8_t *out) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    crypt_lanes<Order, 1>(s, s.enc, in, out);
}

template <class Order>
void decrypt(const void *state, const std::uint8_t *in, std::uint8_t *out) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    crypt_lanes<Order, 1>(s, s.dec, in, out);
}

template <class Order>
void ecb(const void *state, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks, bool dec) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    crypt_blocks<Order>(s, dec ? s.dec : s.enc, in, out, blocks);
}

template <class Order>
void ctr(const void *state, std::uint8_t *counter, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    std::uint64_t c = __builtin_bswap64(load64(counter));
    std::uint8_t gamma[8 * kLanes];
    while (blocks) {
        std::size_t group = blocks >= kLanes ? kLanes : 1;
        for (std::size_t k = 0; k < group; ++k) store64(gamma + 8 * k, __builtin_bswap64(c++));
        if (group == kLanes)
            crypt_lanes<Order, kLanes>(s, s.enc, gamma, gamma);
        else
            crypt_lanes<Order, 1>(s, s.enc, gamma, gamma);
        for (std::size_t k = 0; k < group; ++k) store64(out + 8 * k, load64(in + 8 * k) ^ load64(gamma + 8 * k));
        in += 8 * group;
        out += 8 * group;
        blocks -= group;
    }
    store64(counter, __builtin_bswap64(c));
    secure_zero(gamma, sizeof gamma);
}

// Full-block CFB with a one-block register. Encryption chains block to block;
// decryption knows every register value in advance and runs in groups.
template <class Order>
void cfb(const void *state, std::uint8_t *reg, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks,
         bool dec) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    std::uint8_t gamma[8 * kLanes];
    if (!dec) {
        // The register stays in words from block to block.
        std::uint32_t r1, r2, x1, x2;
        Order::load(reg, r1, r2);
        for (; blocks; --blocks, in += 8, out += 8) {
            encrypt_words(s, r1, r2);
            Order::load(in, x1, x2);
            r1 ^= x1;
            r2 ^= x2;
            Order::unload(out, r1, r2);
        }
        Order::unload(reg, r1, r2);
    } else {
        while (blocks) {
            std::size_t group = blocks >= kLanes ? kLanes : 1;
            // gamma of block k is E(ciphertext k - 1), the register for k = 0.
            store64(gamma, load64(reg));
            for (std::size_t k = 1; k < group; ++k) store64(gamma + 8 * k, load64(in + 8 * (k - 1)));
            store64(reg, load64(in + 8 * (group - 1)));
            if (group == kLanes)
                crypt_lanes<Order, kLanes>(s, s.enc, gamma, gamma);
            else
                crypt_lanes<Order, 1>(s, s.enc, gamma, gamma);
            for (std::size_t k = 0; k < group; ++k) store64(out + 8 * k, load64(in + 8 * k) ^ load64(gamma + 8 * k));
            in += 8 * group;
            out += 8 * group;
            blocks -= group;
        }
    }
    secure_zero(gamma, sizeof gamma);
}

// CBC-MAC chaining for OMAC: chain = E(chain ^ block) for each block.
template <class Order>
void cbc_mac(const void *state, std::uint8_t *chain, const std::uint8_t *in, std::size_t blocks) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    std::uint32_t c1, c2, x1, x2;
    Order::load(chain, c1, c2);
    for (; blocks; --blocks, in += 8) {
        Order::load(in, x1, x2);
        c1 ^= x1;
        c2 ^= x2;
        encrypt_words(s, c1, c2);
    }
    Order::unload(chain, c1, c2);
}

}  // namespace

void gost89_mac_blocks(const GostMaskedState &s, std::uint8_t state[8], const std::uint8_t *in, std::size_t blocks) {
    std::uint32_t n1[1] = {load_le(state)}, n2[1] = {load_le(state + 4)};
    for (; blocks; --blocks, in += 8) {
        n1[0] ^= load_le(in);
        n2[0] ^= load_le(in + 4);
        run_rounds<1>(s, s.enc, 16, n1, n2);
    }
    store_le(state, n1[0]);
    store_le(state + 4, n2[0]);
}

const CipherOps kGost89Ops = {CipherFamily::Gost89,
                              8,
                              sizeof(GostMaskedState),
                              init_state,
                              encrypt<LittleEndianBlock>,
                              decrypt<LittleEndianBlock>,
                              load_key<LittleEndianBlock>,
                              wipe,
                              ecb<LittleEndianBlock>,
                              ctr<LittleEndianBlock>,
                              cfb<LittleEndianBlock>,
                              cbc_mac<LittleEndianBlock>};

const CipherOps kMagmaOps = {CipherFamily::Magma,
                             8,
                             sizeof(GostMaskedState),
                             init_state,
                             encrypt<BigEndianBlock>,
                             decrypt<BigEndianBlock>,
                             load_key<BigEndianBlock>,
                             wipe,
                             ecb<BigEndianBlock>,
                             ctr<BigEndianBlock>,
                             cfb<BigEndianBlock>,
                             cbc_mac<BigEndianBlock>};

}  // namespace vlcrypt
