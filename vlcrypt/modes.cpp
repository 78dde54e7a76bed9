// Encryption and decryption data calls: the modes, their buffering across
// calls and the re-keying sections.
#include "vlcrypt/cipher_ctx.h"

#include "vlcrypt/gf_mul.h"
#include "vlcrypt/secure_mem.h"

#include <cstring>

namespace vlcrypt {

namespace {

// Key-meshing constant of RFC 4357 (section 2.3).
const std::uint8_t kMeshingConstant[32] = {0x69, 0x00, 0x72, 0x22, 0x64, 0xc9, 0x04, 0x23, 0x8d, 0x3a, 0xdb,
                                           0x96, 0x46, 0xe9, 0x2a, 0xc4, 0x18, 0xfe, 0xac, 0x94, 0x00, 0xed,
                                           0x07, 0x12, 0xc0, 0x86, 0xdc, 0xc2, 0xef, 0x4c, 0xa9, 0x2b};

// Both limits are byte counts chosen so that the bit count still fits its field in the MGM length
// block, which is half a cipher block wide. For 16-byte blocks, (2^61 - 1) * 8 = 2^64 - 8 fits 64
// bits; for 8-byte blocks, (2^29 - 1) * 8 = 2^32 - 8 fits 32 bits.
constexpr std::uint64_t kMgmLimit16 = (std::uint64_t(1) << 61) - 1;
constexpr std::uint64_t kMgmLimit8 = (std::uint64_t(1) << 29) - 1;

// Adds one to a big-endian number of len bytes. The carry moves towards p[0] and stops at the
// first byte that does not wrap: 00 ff becomes 01 00, and all ff wraps to all zero.
void increment_be(std::uint8_t *p, std::size_t len) {
    for (std::size_t i = len; i-- > 0;)
        if (++p[i] != 0) break;
}

void xor_bytes(std::uint8_t *out, const std::uint8_t *in, const std::uint8_t *gamma, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) out[i] = in[i] ^ gamma[i];
}

// Shifts the register left by count bytes and appends tail.
void shift_register(vl_crypt_cipher_ctx *c, std::size_t count, const std::uint8_t *tail) {
    // The ranges overlap when the register is longer than count, hence memmove. When count equals
    // reg_len nothing moves and tail replaces the whole register.
    std::memmove(c->reg, c->reg + count, c->reg_len - count);
    std::memcpy(c->reg + c->reg_len - count, tail, count);
}

// Steps the CNT register in place, taking it as two little-endian 32-bit words with different
// moduli: w0 wraps modulo 2^32, w1 modulo 2^32 - 1.
void cnt_advance(std::uint8_t *reg) {
    std::uint32_t w0 = 0, w1 = 0;
    for (int i = 3; i >= 0; --i) {
        w0 = w0 << 8 | reg[i];
        w1 = w1 << 8 | reg[4 + i];
    }
    w0 += 0x01010101u;
    std::uint32_t sum = w1 + 0x01010104u;
    // A sum below w1 means the addition wrapped, and the lost 2^32 counts as 1 in this modulus.
    // From w1 = 0xffffffff the sum is 0x01010103 and becomes 0x01010104. A sum of exactly
    // 0xffffffff did not wrap and stays as it is.
    if (sum < w1) ++sum;  // addition modulo 2^32 - 1
    w1 = sum;
    for (int i = 0; i < 4; ++i) {
        reg[i] = static_cast<std::uint8_t>(w0 >> (8 * i));
        reg[4 + i] = static_cast<std::uint8_t>(w1 >> (8 * i));
    }
}

// Fills the gamma buffer for the next segment of a gamma mode.
void next_gamma(vl_crypt_cipher_ctx *c) {
    // The order of stepping and encrypting differs by mode and fixes the output: CTR encrypts the
    // counter and then increments it, while CNT advances the register first, so its starting value
    // is never used as gamma.
    switch (c->mode) {
    case VL_CRYPT_MODE_CTR:
        c->ops->encrypt(c->bstate, c->reg, c->gamma);
        increment_be(c->reg, c->n);
        break;
    case VL_CRYPT_MODE_CNT:
        cnt_advance(c->reg);
        c->ops->encrypt(c->bstate, c->reg, c->gamma);
        break;
    case VL_CRYPT_MODE_OFB: {
        std::uint8_t y[16];
        c->ops->encrypt(c->bstate, c->reg, y);
        // The register takes in the full n-byte block even when only s bytes of it are used as
        // gamma. A register longer than one block acts as a queue: encryption reads its first n
        // bytes and the new output joins at the end.
        shift_register(c, c->n, y);
        std::memcpy(c->gamma, y, c->n);
        secure_zero(y, sizeof y);
        break;
    }
    case VL_CRYPT_MODE_CFB:
        // The register stays untouched here because its next input is ciphertext that does not
        // exist yet; run_cfb shifts it in once the segment is complete.
        c->ops->encrypt(c->bstate, c->reg, c->gamma);
        break;
    case VL_CRYPT_MODE_MGM:
        c->ops->encrypt(c->bstate, c->mgm_y, c->gamma);
        // Only the right half of the counter block is incremented, and its carry never reaches the
        // left half. mgm_absorb does the opposite with mgm_z.
        increment_be(c->mgm_y + c->n / 2, c->n / 2);
        break;
    }
    c->gamma_pos = 0;
}

// CTR, CNT, OFB: XOR with gamma, whole segments straight through.
void run_gamma(vl_crypt_cipher_ctx *c, const std::uint8_t *in, std::uint8_t *out, std::size_t len) {
    // gamma_pos == s means that no gamma is left over. With n = s = 16, a 40-byte CTR call sends
    // 32 bytes through ops->ctr and 8 through the buffer, leaving gamma_pos at 8, so the next call
    // starts with the remaining 8 gamma bytes.
    while (len) {
        if (c->gamma_pos == c->s) {
            if (c->mode == VL_CRYPT_MODE_CTR && c->s == c->n && len >= c->n) {
                std::size_t blocks = len / c->n;
                // The bulk routine has to leave c->reg advanced by the number of blocks, since
                // next_gamma continues from it for the tail. gamma_pos still equals s afterwards,
                // so no old gamma is reused.
                c->ops->ctr(c->bstate, c->reg, in, out, blocks);
                in += blocks * c->n;
                out += blocks * c->n;
                len -= blocks * c->n;
                continue;
            }
            next_gamma(c);
        }
        std::size_t take = c->s - c->gamma_pos < len ? c->s - c->gamma_pos : len;
        xor_bytes(out, in, c->gamma + c->gamma_pos, take);
        c->gamma_pos += take;
        in += take;
        out += take;
        len -= take;
    }
}

void run_cfb(vl_crypt_cipher_ctx *c, const std::uint8_t *in, std::uint8_t *out, std::size_t len, bool decrypt) {
    while (len) {
        if (c->gamma_pos == c->s) {
            // Full 64-bit or 128-bit feedback with a one-block register: no shifting.
            if (c->s == c->n && c->reg_len == c->n && len >= c->n) {
                std::size_t blocks = len / c->n;
                // The bulk routine must leave the last ciphertext block in c->reg, just as
                // shift_register would, because the following segment is encrypted from there.
                c->ops->cfb(c->bstate, c->reg, in, out, blocks, decrypt);
                in += blocks * c->n;
                out += blocks * c->n;
                len -= blocks * c->n;
                continue;
            }
            next_gamma(c);
        }
        std::size_t take = c->s - c->gamma_pos < len ? c->s - c->gamma_pos : len;
        for (std::size_t i = 0; i < take; ++i) {
            // The input byte is read before the output is written, because in and out are the same
            // buffer for the in-place calls.
            std::uint8_t x = in[i];
            std::uint8_t y = x ^ c->gamma[c->gamma_pos + i];
            out[i] = y;
            // Feedback is made of ciphertext in both directions: the input when decrypting, the
            // output when encrypting.
            c->segment[c->gamma_pos + i] = decrypt ? x : y;
        }
        c->gamma_pos += take;
        in += take;
        out += take;
        len -= take;
        // The register moves only when a segment is complete. A call that ends in mid-segment
        // leaves the partial ciphertext in c->segment and the next call fills the rest.
        if (c->gamma_pos == c->s) shift_register(c, c->s, c->segment);
    }
}

// len must be a multiple of n; otherwise len -= n would wrap below zero and the loop would run
// past the buffers. data_call checks this for the total length.
void run_cbc(vl_crypt_cipher_ctx *c, const std::uint8_t *in, std::uint8_t *out, std::size_t len, bool decrypt) {
    const std::size_t n = c->n;
    std::uint8_t block[16];
    for (; len; in += n, out += n, len -= n) {
        if (decrypt) {
            std::uint8_t x[16];
            // The ciphertext block is saved first because an in-place call overwrites it with
            // plaintext before it goes into the register.
            std::memcpy(x, in, n);
            c->ops->decrypt(c->bstate, x, block);
            xor_bytes(out, block, c->reg, n);
            shift_register(c, n, x);
        } else {
            // The chaining value is the first n bytes of the register. With a register of several
            // blocks, each block is therefore chained to the ciphertext several blocks back, not
            // to the previous one.
            xor_bytes(block, in, c->reg, n);
            c->ops->encrypt(c->bstate, block, out);
            shift_register(c, n, out);
        }
    }
    secure_zero(block, sizeof block);
}

void run_mgm(vl_crypt_cipher_ctx *c, const std::uint8_t *in, std::uint8_t *out, std::size_t len, bool decrypt) {
    c->mgm_text_len += len;
    while (len) {
        // MGM uses the gamma in whole blocks, so the end of the buffer is n here and not the
        // segment size s.
        if (c->gamma_pos == c->n) next_gamma(c);
        std::size_t take = c->n - c->gamma_pos < len ? c->n - c->gamma_pos : len;
        for (std::size_t i = 0; i < take; ++i) {
            std::uint8_t x = in[i];
            std::uint8_t y = x ^ c->gamma[c->gamma_pos + i];
            out[i] = y;
            // The tag covers ciphertext, so decryption collects its input and encryption its
            // output. The pending count has to keep in step with gamma_pos: it is compared with n
            // only after the byte loop, and must not pass n inside it.
            c->mgm_pending[c->mgm_pending_len++] = decrypt ? x : y;
        }
        c->gamma_pos += take;
        in += take;
        out += take;
        len -= take;
        if (c->mgm_pending_len == c->n) {
            mgm_absorb(c, c->mgm_pending);
            c->mgm_pending_len = 0;
        }
    }
}

// Treats both ranges as half-open, so buffers that merely touch do not overlap, while identical
// pointers do.
bool overlaps(const std::uint8_t *a, const std::uint8_t *b, std::size_t len) { return a < b + len && b < a + len; }

// Shared body of the four public data calls. Every check comes before the first change to the
// context, so a rejected call leaves the stream position as it was.
int data_call(vl_crypt_cipher_ctx *c, const unsigned char *in, unsigned char *out, size_t len, bool decrypt,
              bool in_place) {
    if (!c || (!in_place && !out)) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (c->state != (decrypt ? kStateDecrypt : kStateEncrypt)) return VL_CRYPT_ERR_NOT_INITIALIZED;
    if ((c->mode == VL_CRYPT_MODE_ECB || c->mode == VL_CRYPT_MODE_CBC) && len % c->n != 0)
        return VL_CRYPT_ERR_NOT_PADDED;
    if (c->mode == VL_CRYPT_MODE_MGM) {
        std::uint64_t limit = c->n == 16 ? kMgmLimit16 : kMgmLimit8;
        std::uint64_t total = c->mgm_aad_len + c->mgm_text_len;
        // Testing len first keeps limit - len from wrapping, and comparing by subtraction avoids
        // an overflow in total + len. Associated data and text share the one limit.
        if (len > limit || total > limit - len) return VL_CRYPT_ERR_INVALID_LENGTH;
    }
    // Comes before the null check on in, so an empty message may be passed with a null input
    // pointer.
    if (len == 0) return VL_CRYPT_OK;
    if (!in) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!in_place && overlaps(in, out, len)) return VL_CRYPT_ERR_OVERLAPPED_DATA;
    if (in_place) out = const_cast<unsigned char *>(in);

    if (c->rekey == Rekey::None) {
        run_mode(c, in, out, len, decrypt);
        return VL_CRYPT_OK;
    }
    const std::size_t section = c->section_size;
    while (len) {
        // Cuts the data at section boundaries. With a section of 1024 bytes, 1000 of them used and
        // 100 to process, 24 bytes go under the old key, the key changes, and 76 follow under the
        // new one.
        std::size_t take = section - c->section_used < len ? section - c->section_used : len;
        run_mode(c, in, out, take, decrypt);
        c->section_used += take;
        in += take;
        out += take;
        len -= take;
        // The key changes as soon as a section is full, even when no data follows in this call.
        if (c->section_used == section) {
            rekey_section(c, false);
            c->section_used = 0;
        }
    }
    return VL_CRYPT_OK;
}

}  // namespace

void run_mode(vl_crypt_cipher_ctx *c, const std::uint8_t *in, std::uint8_t *out, std::size_t len, bool decrypt) {
    switch (c->mode) {
    case VL_CRYPT_MODE_ECB:
        c->ops->ecb(c->bstate, in, out, len / c->n, decrypt);
        break;
    case VL_CRYPT_MODE_CBC:
        run_cbc(c, in, out, len, decrypt);
        break;
    case VL_CRYPT_MODE_CFB:
        run_cfb(c, in, out, len, decrypt);
        break;
    case VL_CRYPT_MODE_MGM:
        run_mgm(c, in, out, len, decrypt);
        break;
    // CTR, CNT and OFB land here; they only XOR with gamma, so the direction does not matter.
    default:
        run_gamma(c, in, out, len);
        break;
    }
}

void rekey_section(vl_crypt_cipher_ctx *c, bool mac) {
    std::uint8_t key[32];
    const std::size_t n = c->n;
    if (c->rekey == Rekey::CryptoProMeshing) {
        // The new key is the constant decrypted under the current key, in four steps for 8-byte
        // blocks or two for 16-byte ones. All of it must be computed before load_cipher_key
        // replaces the key in use.
        for (std::size_t off = 0; off < 32; off += n) c->ops->decrypt(c->bstate, kMeshingConstant + off, key + off);
        load_cipher_key(c, key);
        // Meshing also encrypts the first n bytes of the register, already under the new key. A
        // MAC caller skips this step.
        if (!mac) c->ops->encrypt(c->bstate, c->reg, c->reg);
    } else if (c->rekey == Rekey::Acpkm) {
        std::uint8_t d[32];
        // The input is the byte sequence 0x80 to 0x9f, encrypted under the current key. Unlike
        // meshing, this branch leaves the register alone, so a counter runs on across sections.
        for (int i = 0; i < 32; ++i) d[i] = static_cast<std::uint8_t>(0x80 + i);
        for (std::size_t off = 0; off < 32; off += n) c->ops->encrypt(c->bstate, d + off, key + off);
        load_cipher_key(c, key);
    } else if (c->rekey == Rekey::AcpkmMaster) {
        std::uint8_t zeros[48] = {}, material[48];
        // Draws 32 key bytes plus n more from the master context: 40 for 8-byte blocks, 48 for
        // 16-byte ones, which is the full size of both buffers.
        vl_crypt_cipher_encrypt(c->master, zeros, material, 32 + n);
        load_cipher_key(c, material);
        std::memcpy(c->section_k1, material + 32, n);
        secure_zero(material, sizeof material);
    }
    secure_zero(key, sizeof key);
    ++c->rekey_counter;
}

// Adds one block to the MGM sum: encrypts mgm_z to get a fresh multiplier, multiplies the block by
// it in the field of the block size, and XORs the product in. It serves ciphertext and the final
// length block alike, so the order of calls decides which multiplier a block gets.
void mgm_absorb(vl_crypt_cipher_ctx *c, const std::uint8_t *block) {
    std::uint8_t h[16], product[16];
    c->ops->encrypt(c->bstate, c->mgm_z, h);
    increment_be(c->mgm_z, c->n / 2);
    if (c->n == 16) {
        if (c->mgm_clmul)
            gf128_mul_clmul(product, h, block);
        else
            gf128_mul_portable(product, h, block);
    } else {
        gf64_mul(product, h, block);
    }
    for (std::size_t i = 0; i < c->n; ++i) c->mgm_sum[i] ^= product[i];
    secure_zero(h, sizeof h);
    secure_zero(product, sizeof product);
}

}  // namespace vlcrypt

using namespace vlcrypt;

extern "C" int vl_crypt_cipher_encrypt(vl_crypt_cipher_ctx *cctx, const unsigned char *in, unsigned char *out,
                                       size_t len) {
    return data_call(cctx, in, out, len, false, false);
}

extern "C" int vl_crypt_cipher_decrypt(vl_crypt_cipher_ctx *cctx, const unsigned char *in, unsigned char *out,
                                       size_t len) {
    return data_call(cctx, in, out, len, true, false);
}

extern "C" int vl_crypt_cipher_encrypt_in_place(vl_crypt_cipher_ctx *cctx, unsigned char *buf, size_t len) {
    return data_call(cctx, buf, buf, len, false, true);
}

extern "C" int vl_crypt_cipher_decrypt_in_place(vl_crypt_cipher_ctx *cctx, unsigned char *buf, size_t len) {
    return data_call(cctx, buf, buf, len, true, true);
}

int vl_crypt_mgm_tag(vl_crypt_cipher_ctx *c, std::uint8_t *tag, std::size_t tag_len) {
    if (!c || !tag) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if ((c->state != kStateEncrypt && c->state != kStateDecrypt) || c->mode != VL_CRYPT_MODE_MGM)
        return VL_CRYPT_ERR_NOT_INITIALIZED;
    if (tag_len == 0 || tag_len > c->n) return VL_CRYPT_ERR_INVALID_LENGTH;
    // An incomplete last block is filled with zeros. The padding is not counted in mgm_text_len,
    // so the length block still tells a short block from one that really ends in zeros.
    if (c->mgm_pending_len) {
        std::memset(c->mgm_pending + c->mgm_pending_len, 0, c->n - c->mgm_pending_len);
        mgm_absorb(c, c->mgm_pending);
        c->mgm_pending_len = 0;
    }
    std::uint8_t lengths[16];
    const std::size_t half = c->n / 2;
    // Both lengths go in as big-endian bit counts, half a block each. With 8-byte blocks, 20 bytes
    // of associated data and 3 of text give 00 00 00 a0 00 00 00 18.
    std::uint64_t bits[2] = {c->mgm_aad_len * 8, c->mgm_text_len * 8};
    for (int k = 0; k < 2; ++k)
        for (std::size_t i = 0; i < half; ++i)
            lengths[k * half + i] = static_cast<std::uint8_t>(bits[k] >> (8 * (half - 1 - i)));
    mgm_absorb(c, lengths);
    std::uint8_t full[16];
    c->ops->encrypt(c->bstate, c->mgm_sum, full);
    // A shorter tag is the leading part of the full one.
    std::memcpy(tag, full, tag_len);
    secure_zero(full, sizeof full);
    // Finishing ends the message: the sum already includes the length block, so neither more data
    // nor a second tag could follow from this state.
    vl_crypt_cipher_clear(c);
    return VL_CRYPT_OK;
}
