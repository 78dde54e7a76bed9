// Masked Kuznyechik (internal): every round key is kept as two shares A ^ B;
// each round XORs both shares into the state in turn.
#pragma once

#include "vlcrypt/block_cipher.h"
#include "vlcrypt/kuznyechik_core.h"

namespace vlcrypt {

struct KuznyechikMaskedState {
    kuz::Block enc_a[10];  // K_1..K_10 ^ enc_b
    kuz::Block dec_a[8];   // D_2..D_9 ^ dec_b, D_i = L^-1(K_i)
    kuz::Block enc_b[10];
    kuz::Block dec_b[8];
    kuz::Block work;
};

extern const CipherOps kKuznyechikOps;

}  // namespace vlcrypt
