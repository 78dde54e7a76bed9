// GOST R 34.11-2012 (Streebog) with 256- and 512-bit output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlcrypt {

struct StreebogState {
    std::uint64_t h[8];        // chaining value
    std::uint64_t n[8];        // message length in bits so far
    std::uint64_t sigma[8];    // sum of the message blocks mod 2^512
    unsigned char pending[64];
    std::size_t pending_len;
    int out_512;               // 1: 512-bit output, 0: 256-bit
    // Working values of the compression (round key, round state, message
    // block): kept here so that the final wipe of the state covers them.
    std::uint64_t work[24];
};

void streebog_init(StreebogState *s, int out_512);
void streebog_update(StreebogState *s, const unsigned char *data, std::size_t len);
// Writes 64 or 32 bytes and wipes the state.
void streebog_final(StreebogState *s, unsigned char *out);

}  // namespace vlcrypt
