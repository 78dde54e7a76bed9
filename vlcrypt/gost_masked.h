// Masked GOST 28147-89 and Magma (internal): the 32-round Feistel network with
// each round key K applied as x + K = s ^ ((s ^ x) + S1 + S2 - s), where the
// round's selector s picks the share pair (~K - M, M) or (K - N, N).
#pragma once

#include "vlcrypt/block_cipher.h"
#include "vlcrypt/gost_sboxes.h"

#include <cstddef>
#include <cstdint>

namespace vlcrypt {

struct GostMaskedState {
    Gost89StepTables sbox;       // substitution of one byte, rotated left by 11
    std::uint32_t share_one[8];  // ~K_i - M_i
    std::uint32_t share_two[8];  // K_i - N_i
    std::uint32_t m[8];
    std::uint32_t n[8];
    std::uint32_t selector_bits;  // only while drawing new selectors
    std::uint32_t selector[32];   // 0xffffffff: (share one, M); 0: (share two, N)
    std::uint32_t zero;
    // The share pair each round uses, in encryption and in decryption order;
    // the first share already carries the selector's "- s" term.
    struct RoundShares {
        std::uint32_t first, second, sel;
    };
    RoundShares enc[32];
    RoundShares dec[32];
};

extern const CipherOps kGost89Ops;
extern const CipherOps kMagmaOps;

// The GOST 28147-89 MAC over whole blocks: for each block, the state (the
// words n1, n2) is XORed with it and put through the 16-round MAC step.
void gost89_mac_blocks(const GostMaskedState &s, std::uint8_t state[8], const std::uint8_t *in, std::size_t blocks);

}  // namespace vlcrypt
