/*
 * Runs Kuznyechik with each round key split into two XOR shares and offers it to the generic
 * cipher code through the kKuznyechikOps table. load_key builds the shares, encrypt_one and
 * decrypt_one apply them to a single block, and the ECB, CTR, CFB and CBC-MAC loops call those
 * two. A key must be loaded before any block function runs. The block functions only read the
 * state; counters, registers and chaining values live in the caller's buffers and are written
 * back, so a long message can be split over several calls.
 */
#include "vlcrypt/kuznyechik_masked.h"

#include "vlcrypt/drbg.h"
#include "vlcrypt/secure_mem.h"
#include "vlcrypt/value_barrier.h"

#include <cstring>

namespace vlcrypt {

namespace {

using kuz::Block;

// X ^ A ^ B with the data joining share A before share B does; without the
// barrier the optimiser may XOR the two shares first, rebuilding the round key.
inline Block add_round_key(Block x, const Block &a, const Block &b) {
    x.w[0] = value_barrier(x.w[0] ^ a.w[0]) ^ b.w[0];
    x.w[1] = value_barrier(x.w[1] ^ a.w[1]) ^ b.w[1];
    return x;
}

// Each ls lookup does the substitution and the linear map together, so nine rounds are nine
// lookups. The tenth key is added with neither step after it.
inline Block encrypt_one(const KuznyechikMaskedState &s, const kuz::Tables &t, Block x) {
    for (int i = 0; i < 9; ++i) x = kuz::lookup16(t.ls, add_round_key(x, s.enc_a[i], s.enc_b[i]));
    return add_round_key(x, s.enc_a[9], s.enc_b[9]);
}

// Since L^-1 is linear, L^-1(x ^ K) equals L^-1(x) ^ L^-1(K). That lets the ils tables merge S^-1
// with the next round's L^-1, provided the middle keys are stored as D_i.
inline Block decrypt_one(const KuznyechikMaskedState &s, const kuz::Tables &t, Block x) {
    x = kuz::lookup16(t.il, add_round_key(x, s.enc_a[9], s.enc_b[9]));
    // Index i holds D_(i+2), so the loop goes from D_9 down to D_2.
    for (int i = 7; i >= 0; --i) x = add_round_key(kuz::lookup16(t.ils, x), s.dec_a[i], s.dec_b[i]);
    std::uint8_t bytes[16];
    kuz::store(bytes, x);
    // The last S^-1 has no L^-1 after it, so the merged tables do not fit and the bytes are
    // substituted singly.
    for (auto &b : bytes) b = t.pi_inv[b];
    x = kuz::load(bytes);
    return add_round_key(x, s.enc_a[0], s.enc_b[0]);
}

// Nothing to prepare per context: the lookup tables are shared and get built on first use.
void init_state(void *, int) {}

void encrypt(const void *state, const std::uint8_t *in, std::uint8_t *out) {
    kuz::store(out, encrypt_one(*static_cast<const KuznyechikMaskedState *>(state), kuz::tables(), kuz::load(in)));
}

void decrypt(const void *state, const std::uint8_t *in, std::uint8_t *out) {
    kuz::store(out, decrypt_one(*static_cast<const KuznyechikMaskedState *>(state), kuz::tables(), kuz::load(in)));
}

void load_key(void *state, vl_crypt_ctx *ctx, const std::uint8_t *key, bool refresh) {
    auto *s = static_cast<KuznyechikMaskedState *>(state);
    // Without refresh the masks already in the state are used again. They must be in place before
    // the shares are computed below.
    if (refresh) {
        vl_crypt_drbg_generate(ctx, reinterpret_cast<std::uint8_t *>(s->enc_b), sizeof s->enc_b);
        vl_crypt_drbg_generate(ctx, reinterpret_cast<std::uint8_t *>(s->dec_b), sizeof s->dec_b);
    }
    Block rk[10];
    kuz::expand_key(key, rk);
    for (int i = 0; i < 10; ++i) s->enc_a[i] = kuz::xor_block(rk[i], s->enc_b[i]);
    // Only K_2 to K_9 need the transformed form; decrypt_one takes K_10 and K_1 from the
    // encryption shares.
    for (int i = 0; i < 8; ++i) {
        s->work = kuz::lookup16(kuz::tables().il, rk[i + 1]);
        s->dec_a[i] = kuz::xor_block(s->work, s->dec_b[i]);
    }
    secure_zero(rk, sizeof rk);
    secure_zero(&s->work, sizeof s->work);
}

void wipe(void *state) { secure_zero(state, sizeof(KuznyechikMaskedState)); }

void ecb(const void *state, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks, bool dec) {
    const auto &s = *static_cast<const KuznyechikMaskedState *>(state);
    const kuz::Tables &t = kuz::tables();
    if (dec)
        for (std::size_t i = 0; i < blocks; ++i) kuz::store(out + 16 * i, decrypt_one(s, t, kuz::load(in + 16 * i)));
    else
        for (std::size_t i = 0; i < blocks; ++i) kuz::store(out + 16 * i, encrypt_one(s, t, kuz::load(in + 16 * i)));
}

inline std::uint64_t bswap(std::uint64_t v) { return __builtin_bswap64(v); }

void ctr(const void *state, std::uint8_t *counter, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks) {
    const auto &s = *static_cast<const KuznyechikMaskedState *>(state);
    const kuz::Tables &t = kuz::tables();
    Block c = kuz::load(counter);
    // The counter is one big-endian 128-bit number. Swapping its halves into host order allows
    // plain arithmetic, and they are swapped back before encryption.
    std::uint64_t hi = bswap(c.w[0]), lo = bswap(c.w[1]);
    for (std::size_t b = 0; b < blocks; ++b) {
        Block g = encrypt_one(s, t, Block{{bswap(hi), bswap(lo)}});
        kuz::store(out + 16 * b, kuz::xor_block(kuz::load(in + 16 * b), g));
        // Carries between the halves: a low half of 0xffffffffffffffff becomes 0 and the high half
        // goes up by one.
        if (++lo == 0) ++hi;
    }
    kuz::store(counter, Block{{bswap(hi), bswap(lo)}});
}

void cfb(const void *state, std::uint8_t *reg, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks,
         bool dec) {
    const auto &s = *static_cast<const KuznyechikMaskedState *>(state);
    const kuz::Tables &t = kuz::tables();
    Block r = kuz::load(reg);
    for (std::size_t b = 0; b < blocks; ++b) {
        // Loaded before the output is stored, so decrypting in place still has the ciphertext for
        // the register.
        Block x = kuz::load(in + 16 * b);
        kuz::store(out + 16 * b, kuz::xor_block(x, encrypt_one(s, t, r)));
        // The register always takes ciphertext, which is the input when decrypting and the output
        // when encrypting. Both directions therefore use encrypt_one.
        r = dec ? x : kuz::load(out + 16 * b);
    }
    kuz::store(reg, r);
}

// Plain chaining without padding or subkeys; the OMAC code mixes its subkey into the last block
// before passing it here.
void cbc_mac(const void *state, std::uint8_t *chain, const std::uint8_t *in, std::size_t blocks) {
    const auto &s = *static_cast<const KuznyechikMaskedState *>(state);
    const kuz::Tables &t = kuz::tables();
    Block c = kuz::load(chain);
    for (std::size_t b = 0; b < blocks; ++b) c = encrypt_one(s, t, kuz::xor_block(c, kuz::load(in + 16 * b)));
    kuz::store(chain, c);
}

}  // namespace

// Initialised by position, so the entries must keep the order of the fields in CipherOps.
const CipherOps kKuznyechikOps = {CipherFamily::Kuznyechik,
                                  16,
                                  sizeof(KuznyechikMaskedState),
                                  init_state,
                                  encrypt,
                                  decrypt,
                                  load_key,
                                  wipe,
                                  ecb,
                                  ctr,
                                  cfb,
                                  cbc_mac};

}  // namespace vlcrypt
