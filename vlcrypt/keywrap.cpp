// GOST 28147-89 key wrap and its CryptoPro variant with KEK diversification.
#include "vlcrypt/block_cipher.h"
#include "vlcrypt/secure_mem.h"
#include "vlcrypt/vl_crypt.h"

#include <cstring>

namespace {

constexpr std::size_t kKeySize = 32;

// Destroying a cipher context wipes its keys and masks.
struct CipherGuard {
    vl_crypt_cipher_ctx *c = nullptr;
    ~CipherGuard() { vl_crypt_cipher_destroy(c); }
};

// Puts the 32 bytes through as four independent 8-byte blocks, without meshing. Each call sets its
// key and clears the context at the end, so one context can serve ecb and mac4 in turn.
void ecb(vl_crypt_cipher_ctx *c, const unsigned char *kek, const unsigned char *in, unsigned char *out, bool decrypt) {
    vl_crypt_cipher_params p{};
    p.mode = VL_CRYPT_MODE_ECB;
    p.key_meshing = VL_CRYPT_MESHING_NONE;
    if (decrypt) {
        vl_crypt_cipher_decrypt_init(c, kek, kKeySize, &p);
        vl_crypt_cipher_decrypt(c, in, out, kKeySize);
    } else {
        vl_crypt_cipher_encrypt_init(c, kek, kKeySize, &p);
        vl_crypt_cipher_encrypt(c, in, out, kKeySize);
    }
    vl_crypt_cipher_clear(c);
}

// Computes the MAC of the 32-byte content key under the KEK, with the first 8 UKM bytes as the
// starting state. Further UKM bytes do not affect the MAC.
void mac4(vl_crypt_cipher_ctx *c, const unsigned char *kek, const unsigned char *key, const unsigned char *ukm,
          unsigned char mac[4]) {
    vl_crypt_mac_params p{};
    p.key_meshing = VL_CRYPT_MESHING_NONE;
    p.iv = ukm;
    p.iv_len = 8;
    vl_crypt_mac_init(c, kek, kKeySize, &p);
    vl_crypt_mac_update(c, key, kKeySize);
    // Asks for a truncated MAC: vl_crypt_mac_final takes the smaller of this length and the 8-byte
    // block, so the leading 4 bytes come back.
    size_t len = 4;
    vl_crypt_mac_final(c, mac, &len);
    vl_crypt_cipher_clear(c);
}

}  // namespace

extern "C" int vl_crypt_key_wrap(vl_crypt_ctx *ctx, int cipher_type, const unsigned char *kek, size_t kek_len,
                                 const unsigned char *cek, size_t cek_len, const unsigned char *ukm, size_t ukm_len,
                                 vl_crypt_wrapped_key *out) {
    if (!ctx || !kek || !cek || !ukm || !out) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!vlcrypt::is_gost89_type(cipher_type)) return VL_CRYPT_ERR_BAD_ALG;
    // The lower UKM limit supplies the 8-byte MAC IV, and the upper one is the size of ukm_copy.
    if (kek_len != kKeySize || cek_len != kKeySize || ukm_len < 8 || ukm_len > 16) return VL_CRYPT_ERR_INVALID_LENGTH;
    CipherGuard g;
    int rc = vl_crypt_cipher_create(ctx, cipher_type, &g.c);
    if (rc != VL_CRYPT_OK) return rc;
    // The record is written only at the end, so a caller may pass a content
    // key or UKM that already sits in it.
    unsigned char encrypted[kKeySize], mac[4], ukm_copy[16] = {};
    // The rest of ukm_copy stays zero, so an 8-byte UKM is recorded with zeros after it rather
    // than stale stack bytes.
    std::memcpy(ukm_copy, ukm, ukm_len);
    ecb(g.c, kek, cek, encrypted, false);
    // The MAC covers the plain content key, not its encryption, which is why unwrapping has to
    // decrypt before it can check.
    mac4(g.c, kek, cek, ukm_copy, mac);
    std::memcpy(out->ukm, ukm_copy, sizeof out->ukm);
    out->ukm_len = static_cast<uint32_t>(ukm_len);
    std::memcpy(out->encrypted_key, encrypted, kKeySize);
    std::memcpy(out->mac, mac, sizeof mac);
    return VL_CRYPT_OK;
}

extern "C" int vl_crypt_key_unwrap(vl_crypt_ctx *ctx, int cipher_type, const unsigned char *kek, size_t kek_len,
                                   const vl_crypt_wrapped_key *wrapped, unsigned char *out, size_t out_len) {
    if (!ctx || !kek || !wrapped || !out) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!vlcrypt::is_gost89_type(cipher_type)) return VL_CRYPT_ERR_BAD_ALG;
    // The UKM length comes from the record and is held to the same 8 to 16 range as in wrapping.
    // out may be larger than 32 bytes, but only its first 32 are written.
    if (kek_len != kKeySize || wrapped->ukm_len < 8 || wrapped->ukm_len > 16 || out_len < kKeySize)
        return VL_CRYPT_ERR_INVALID_LENGTH;
    CipherGuard g;
    int rc = vl_crypt_cipher_create(ctx, cipher_type, &g.c);
    if (rc != VL_CRYPT_OK) return rc;
    // Decrypted into a buffer of our own: out may overlap the record.
    unsigned char key[kKeySize], mac[4];
    ecb(g.c, kek, wrapped->encrypted_key, key, true);
    mac4(g.c, kek, key, wrapped->ukm, mac);
    int equal = vlcrypt::ct_equal(mac, wrapped->mac, sizeof mac);
    vlcrypt::secure_zero(mac, sizeof mac);
    // The key is released only when the MACs agree. On a mismatch out is zeroed, so a caller who
    // misses the error code does not go on with a wrongly decrypted key.
    if (equal)
        std::memcpy(out, key, kKeySize);
    else
        vlcrypt::secure_zero(out, kKeySize);
    vlcrypt::secure_zero(key, sizeof key);
    return equal ? VL_CRYPT_OK : VL_CRYPT_ERR_INVALID_KEY;
}

// Replaces kek in place through eight rounds, one per UKM byte. Each round encrypts the current
// KEK under itself in CFB mode, with an IV built from sums of its own words, so the rounds must
// run in order. An error return leaves kek unchanged.
extern "C" int vl_crypt_kek_diversify(vl_crypt_ctx *ctx, int cipher_type, unsigned char *kek, size_t kek_len,
                                      const unsigned char *ukm, size_t ukm_len) {
    if (!ctx || !kek || !ukm) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!vlcrypt::is_gost89_type(cipher_type)) return VL_CRYPT_ERR_BAD_ALG;
    if (kek_len != kKeySize || ukm_len != 8) return VL_CRYPT_ERR_INVALID_LENGTH;
    CipherGuard g;
    int rc = vl_crypt_cipher_create(ctx, cipher_type, &g.c);
    if (rc != VL_CRYPT_OK) return rc;
    for (int i = 0; i < 8; ++i) {
        uint32_t s0 = 0, s1 = 0;
        for (int j = 0; j < 8; ++j) {
            const unsigned char *w = kek + 4 * j;
            uint32_t k = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
            // Bit j of the UKM byte decides which sum takes key word j. A byte of 0x05 sends words
            // 0 and 2 to s1 and the other six to s0; both sums wrap modulo 2^32.
            if ((ukm[i] >> j) & 1)
                s1 += k;
            else
                s0 += k;
        }
        unsigned char iv[8];
        for (int b = 0; b < 4; ++b) {
            // s1 fills the first half of the IV and s0 the second, low byte first: s1 = 0x01020304
            // gives 04 03 02 01. Swapping the halves would derive a different KEK.
            iv[b] = static_cast<unsigned char>(s1 >> (8 * b));
            iv[4 + b] = static_cast<unsigned char>(s0 >> (8 * b));
        }
        vl_crypt_cipher_params p{};
        p.mode = VL_CRYPT_MODE_CFB;
        p.key_meshing = VL_CRYPT_MESHING_NONE;
        p.iv = iv;
        p.iv_len = 8;
        unsigned char key[kKeySize];
        // The in-place encryption overwrites kek, so the round's key is taken from a separate
        // copy.
        std::memcpy(key, kek, kKeySize);
        vl_crypt_cipher_encrypt_init(g.c, key, kKeySize, &p);
        vl_crypt_cipher_encrypt_in_place(g.c, kek, kKeySize);
        vl_crypt_cipher_clear(g.c);
        vlcrypt::secure_zero(key, sizeof key);
        vlcrypt::secure_zero(iv, sizeof iv);
        s0 = s1 = 0;
    }
    return VL_CRYPT_OK;
}

extern "C" int vl_crypt_key_wrap_diversified(vl_crypt_ctx *ctx, int cipher_type, const unsigned char *kek,
                                             size_t kek_len, const unsigned char *cek, size_t cek_len,
                                             const unsigned char *ukm, size_t ukm_len, vl_crypt_wrapped_key *out) {
    if (!kek) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // Checked here because the memcpy below reads 32 bytes before vl_crypt_kek_diversify gets to
    // test anything.
    if (kek_len != kKeySize || ukm_len != 8) return VL_CRYPT_ERR_INVALID_LENGTH;
    unsigned char copy[kKeySize];
    std::memcpy(copy, kek, kKeySize);
    // Diversification overwrites its key, so it works on a copy and the caller's KEK stays as it
    // was.
    int rc = vl_crypt_kek_diversify(ctx, cipher_type, copy, kKeySize, ukm, ukm_len);
    // The same 8 bytes serve twice, first to diversify the KEK and then as the MAC's IV. They also
    // go into the record, from which unwrapping repeats the derivation.
    if (rc == VL_CRYPT_OK) rc = vl_crypt_key_wrap(ctx, cipher_type, copy, kKeySize, cek, cek_len, ukm, 8, out);
    vlcrypt::secure_zero(copy, sizeof copy);
    return rc;
}

extern "C" int vl_crypt_key_unwrap_diversified(vl_crypt_ctx *ctx, int cipher_type, const unsigned char *kek,
                                               size_t kek_len, const vl_crypt_wrapped_key *wrapped,
                                               unsigned char *out, size_t out_len) {
    if (!kek || !wrapped) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // Stricter than plain unwrapping: a record with a UKM of 9 to 16 bytes is refused, since
    // diversification uses exactly 8.
    if (kek_len != kKeySize || wrapped->ukm_len != 8) return VL_CRYPT_ERR_INVALID_LENGTH;
    unsigned char copy[kKeySize];
    std::memcpy(copy, kek, kKeySize);
    int rc = vl_crypt_kek_diversify(ctx, cipher_type, copy, kKeySize, wrapped->ukm, 8);
    if (rc == VL_CRYPT_OK) rc = vl_crypt_key_unwrap(ctx, cipher_type, copy, kKeySize, wrapped, out, out_len);
    // Reached on success and failure alike, so the diversified KEK does not stay on the stack.
    vlcrypt::secure_zero(copy, sizeof copy);
    return rc;
}
