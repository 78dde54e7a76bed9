#include "vlcrypt/gost_masked.h"

#include "vlcrypt/drbg.h"
#include "vlcrypt/gost_sboxes.h"
#include "vlcrypt/secure_mem.h"
#include "vlcrypt/vl_crypt.h"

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

inline std::uint32_t round_function(const GostMaskedState &s, std::uint32_t t) {
    return s.sbox[0][t & 0xff] ^ s.sbox[1][(t >> 8) & 0xff] ^ s.sbox[2][(t >> 16) & 0xff] ^ s.sbox[3][t >> 24];
}

// x + K from the selected shares, without K ever being formed:
// s ^ ((s ^ x) + S1 + S2 - s), with S1 - s stored as r.first.
inline std::uint32_t masked_add(std::uint32_t x, const GostMaskedState::RoundShares &r) {
    return r.sel ^ ((r.sel ^ x) + r.first + r.second);
}

inline void run_rounds(const GostMaskedState &s, const GostMaskedState::RoundShares *r, int count, std::uint32_t &n1,
                       std::uint32_t &n2) {
#pragma GCC unroll 16
    for (int j = 0; j < count; j += 2) {
        n2 ^= round_function(s, masked_add(n1, r[j]));
        n1 ^= round_function(s, masked_add(n2, r[j + 1]));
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
    static std::uint32_t key_word(const std::uint8_t *key, int i) { return load_be(key + 4 * i); }
};

template <class Order>
inline void encrypt_block(const GostMaskedState &s, const std::uint8_t *in, std::uint8_t *out) {
    std::uint32_t n1, n2;
    Order::load(in, n1, n2);
    run_rounds(s, s.enc, 32, n1, n2);
    Order::store(out, n1, n2);
}

template <class Order>
inline void decrypt_block(const GostMaskedState &s, const std::uint8_t *in, std::uint8_t *out) {
    std::uint32_t n1, n2;
    Order::load(in, n1, n2);
    run_rounds(s, s.dec, 32, n1, n2);
    Order::store(out, n1, n2);
}

void init_state(void *state, int type) {
    auto *s = static_cast<GostMaskedState *>(state);
    const std::uint8_t(*rows)[16] = gost_sbox_rows(type);
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 256; ++b) {
            std::uint32_t v = std::uint32_t(rows[2 * k][b & 15] | rows[2 * k + 1][b >> 4] << 4) << (8 * k);
            s->sbox[k][b] = v << 11 | v >> 21;
        }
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
    encrypt_block<Order>(*static_cast<const GostMaskedState *>(state), in, out);
}

template <class Order>
void decrypt(const void *state, const std::uint8_t *in, std::uint8_t *out) {
    decrypt_block<Order>(*static_cast<const GostMaskedState *>(state), in, out);
}

template <class Order>
void ecb(const void *state, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks, bool dec) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    if (dec)
        for (std::size_t i = 0; i < blocks; ++i) decrypt_block<Order>(s, in + 8 * i, out + 8 * i);
    else
        for (std::size_t i = 0; i < blocks; ++i) encrypt_block<Order>(s, in + 8 * i, out + 8 * i);
}

template <class Order>
void ctr(const void *state, std::uint8_t *counter, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks) {
    const auto &s = *static_cast<const GostMaskedState *>(state);
    std::uint64_t c = 0;
    for (int i = 0; i < 8; ++i) c = c << 8 | counter[i];
    std::uint8_t cb[8], gamma[8];
    for (std::size_t b = 0; b < blocks; ++b) {
        for (int i = 0; i < 8; ++i) cb[i] = std::uint8_t(c >> (56 - 8 * i));
        encrypt_block<Order>(s, cb, gamma);
        std::uint64_t g, x;
        std::memcpy(&g, gamma, 8);
        std::memcpy(&x, in + 8 * b, 8);
        x ^= g;
        std::memcpy(out + 8 * b, &x, 8);
        ++c;
    }
    for (int i = 0; i < 8; ++i) counter[i] = std::uint8_t(c >> (56 - 8 * i));
    secure_zero(gamma, sizeof gamma);
}

}  // namespace

void gost89_mac_step(const GostMaskedState &s, std::uint8_t block[8]) {
    std::uint32_t n1 = load_le(block), n2 = load_le(block + 4);
    run_rounds(s, s.enc, 16, n1, n2);
    store_le(block, n1);
    store_le(block + 4, n2);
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
                              ctr<LittleEndianBlock>};

const CipherOps kMagmaOps = {CipherFamily::Magma,
                             8,
                             sizeof(GostMaskedState),
                             init_state,
                             encrypt<BigEndianBlock>,
                             decrypt<BigEndianBlock>,
                             load_key<BigEndianBlock>,
                             wipe,
                             ecb<BigEndianBlock>,
                             ctr<BigEndianBlock>};

}  // namespace vlcrypt
