// Unmasked Kuznyechik, encryption only: the block cipher of the mask
// generator, whose own key is not worth masking.
#pragma once

#include "vlcrypt/kuznyechik_core.h"

namespace vlcrypt {

struct KuznyechikPlain {
    struct Schedule {
        kuz::Block rk[10];
    };
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kKeySize = 32;

    static void set_key(Schedule &s, const std::uint8_t key[32]) { kuz::expand_key(key, s.rk); }

    static void encrypt(const Schedule &s, const std::uint8_t in[16], std::uint8_t out[16]) {
        const kuz::Tables &t = kuz::tables();
        kuz::Block x = kuz::load(in);
        for (int i = 0; i < 9; ++i) x = kuz::lookup16(t.ls, kuz::xor_block(x, s.rk[i]));
        kuz::store(out, kuz::xor_block(x, s.rk[9]));
    }
};

}  // namespace vlcrypt
