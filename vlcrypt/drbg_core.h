// CTR_DRBG with the derivation function (NIST SP 800-90A, Block_Cipher_df),
// generic over a block cipher with 16-byte blocks and 32-byte keys, so the
// same code can be checked against another implementation with AES-256.
//
// Cipher provides: Schedule, kBlockSize (16), kKeySize (32),
//   set_key(Schedule&, key), encrypt(const Schedule&, in, out).
#pragma once

#include "vlcrypt/secure_mem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vlcrypt {

// The working state is the pair key and v, and schedule must match key whenever encrypt runs,
// which is why instantiate and update call set_key after changing it. A seed always passes through
// derive and then update, so it is mixed into the old state instead of replacing it.
template <class Cipher>
struct CtrDrbgCore {
    static_assert(Cipher::kBlockSize == 16 && Cipher::kKeySize == 32, "16-byte block, 32-byte key");
    static constexpr std::size_t kBlock = 16;
    static constexpr std::size_t kKey = 32;
    static constexpr std::size_t kSeed = 48;

    std::uint8_t key[kKey];
    std::uint8_t v[kBlock];
    typename Cipher::Schedule schedule;

    // Block_Cipher_df(input, 48 bytes).
    static void derive(const std::uint8_t *input, std::size_t len, std::uint8_t out[kSeed]) {
        typename Cipher::Schedule ks;
        std::uint8_t df_key[kKey];
        // The first key is the public constant 0, 1, 2 to 31; the input alone brings the entropy.
        for (std::size_t i = 0; i < kKey; ++i) df_key[i] = static_cast<std::uint8_t>(i);
        Cipher::set_key(ks, df_key);

        std::uint8_t temp[kSeed];
        // Three chains over the same input differ only in the counter i and yield 48 bytes: 32 for
        // the next key and 16 for the start block x.
        for (std::uint32_t i = 0; i < kSeed / kBlock; ++i) bcc(ks, i, input, len, temp + kBlock * i);

        Cipher::set_key(ks, temp);
        std::uint8_t x[kBlock];
        std::memcpy(x, temp + kKey, kBlock);
        for (std::size_t off = 0; off < kSeed; off += kBlock) {
            Cipher::encrypt(ks, x, x);
            std::memcpy(out + off, x, kBlock);
        }
        secure_zero(temp, sizeof temp);
        secure_zero(x, sizeof x);
        secure_zero(&ks, sizeof ks);
    }

    // CTR_DRBG_Update(provided_data); null means 48 zero bytes.
    void update(const std::uint8_t *provided) {
        std::uint8_t temp[kSeed];
        for (std::size_t off = 0; off < kSeed; off += kBlock) {
            increment();
            Cipher::encrypt(schedule, v, temp + off);
        }
        if (provided)
            for (std::size_t i = 0; i < kSeed; ++i) temp[i] ^= provided[i];
        // The new key and v both come from temp, so the old pair cannot be read back from the new
        // one.
        std::memcpy(key, temp, kKey);
        std::memcpy(v, temp + kKey, kBlock);
        Cipher::set_key(schedule, key);
        secure_zero(temp, sizeof temp);
    }

    // The all-zero key and counter are only a starting point; reseed replaces them before any
    // output.
    void instantiate(const std::uint8_t *seed_material, std::size_t len) {
        std::memset(key, 0, kKey);
        std::memset(v, 0, kBlock);
        Cipher::set_key(schedule, key);
        reseed(seed_material, len);
    }

    void reseed(const std::uint8_t *seed_material, std::size_t len) {
        std::uint8_t seed[kSeed];
        derive(seed_material, len, seed);
        update(seed);
        secure_zero(seed, sizeof seed);
    }

    // Output blocks, then the update without additional input.
    void generate(std::uint8_t *out, std::size_t n) {
        // The counter is stepped before each encryption, so v is never itself used twice. For n =
        // 40 two whole blocks go straight to out and a third gives its first 8 bytes.
        while (n >= kBlock) {
            increment();
            Cipher::encrypt(schedule, v, out);
            out += kBlock;
            n -= kBlock;
        }
        if (n) {
            std::uint8_t last[kBlock];
            increment();
            Cipher::encrypt(schedule, v, last);
            std::memcpy(out, last, n);
            secure_zero(last, sizeof last);
        }
        // Runs even for n = 0, and changes the key so that later state does not reveal the bytes
        // just produced.
        update(nullptr);
    }

    void wipe() { secure_zero(this, sizeof *this); }

private:
    // V = V + 1 as a 128-bit big-endian number.
    void increment() {
        // The carry moves left only while a byte wraps to zero: a tail of 01 ff becomes 02 00.
        for (int i = kBlock - 1; i >= 0; --i)
            if (++v[i] != 0) break;
    }

    // BCC(K, IV_i || S) where S = L || N || input || 0x80 || zero padding.
    static void bcc(const typename Cipher::Schedule &ks, std::uint32_t counter, const std::uint8_t *input,
                    std::size_t len, std::uint8_t out[kBlock]) {
        std::uint8_t chain[kBlock] = {};
        std::uint8_t block[kBlock] = {};
        block[0] = static_cast<std::uint8_t>(counter >> 24);
        block[1] = static_cast<std::uint8_t>(counter >> 16);
        block[2] = static_cast<std::uint8_t>(counter >> 8);
        block[3] = static_cast<std::uint8_t>(counter);
        absorb(ks, chain, block);  // IV block

        std::uint8_t header[8];
        // The input length is encoded in 32 bits, so len must stay below 2^32.
        std::uint32_t l = static_cast<std::uint32_t>(len), nbytes = kSeed;
        for (int i = 0; i < 4; ++i) {
            header[i] = static_cast<std::uint8_t>(l >> (24 - 8 * i));
            header[4 + i] = static_cast<std::uint8_t>(nbytes >> (24 - 8 * i));
        }
        std::size_t fill = 0;
        // Gathers pieces of any size into 16-byte blocks, with fill carried from call to call. For
        // a 48-byte input, header, input and marker make 57 bytes: three blocks go through here,
        // and 9 bytes remain.
        auto feed = [&](const std::uint8_t *p, std::size_t count) {
            while (count) {
                std::size_t take = kBlock - fill < count ? kBlock - fill : count;
                std::memcpy(block + fill, p, take);
                fill += take;
                p += take;
                count -= take;
                if (fill == kBlock) {
                    absorb(ks, chain, block);
                    fill = 0;
                }
            }
        };
        feed(header, sizeof header);
        feed(input, len);
        const std::uint8_t marker = 0x80;
        feed(&marker, 1);
        // Pads those leftovers with zeros; when the marker ended exactly on a block edge, fill is
        // 0 and no extra block may be added.
        if (fill) {
            std::memset(block + fill, 0, kBlock - fill);
            absorb(ks, chain, block);
        }
        std::memcpy(out, chain, kBlock);
        secure_zero(chain, sizeof chain);
        secure_zero(block, sizeof block);
    }

    // One CBC-MAC step, encrypting in place, so the cipher must allow input and output to be the
    // same buffer.
    static void absorb(const typename Cipher::Schedule &ks, std::uint8_t chain[kBlock], const std::uint8_t block[kBlock]) {
        for (std::size_t i = 0; i < kBlock; ++i) chain[i] ^= block[i];
        Cipher::encrypt(ks, chain, chain);
    }
};

}  // namespace vlcrypt
