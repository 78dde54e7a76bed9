// The GOST 28147-89 MAC and OMAC (optionally OMAC-ACPKM) over a cipher context.
#include "vlcrypt/cipher_ctx.h"

#include "vlcrypt/gost_masked.h"
#include "vlcrypt/secure_mem.h"

#include <cstring>

namespace vlcrypt {

namespace {

constexpr std::size_t kKeySize = 32;

// Absorbs whole blocks, re-keying (MAC use) before a block that would start
// a new section.
void process_mac_blocks(vl_crypt_cipher_ctx *c, const std::uint8_t *blocks, std::size_t count) {
    const std::size_t n = c->n;
    while (count) {
        std::size_t take = count;
        if (c->rekey != Rekey::None) {
            // Tested before absorbing, so a section that has just been filled causes no re-keying
            // until another block arrives.
            if (c->section_used == c->section_size) {
                rekey_section(c, true);
                c->section_used = 0;
            }
            if (c->section_used < c->section_size) {
                // Blocks left in the section, rounded up: with 1000 of 1024 bytes used and n = 8,
                // the remaining 24 bytes allow 3 blocks. Stopping there makes section_used land
                // exactly on a section size that is a multiple of n, as the equality test above
                // needs.
                std::size_t left = (c->section_size - c->section_used + n - 1) / n;
                if (left < take) take = left;
            }
        }
        c->section_used += take * n;
        if (c->ops->family == CipherFamily::Gost89) {
            gost89_mac_blocks(*static_cast<const GostMaskedState *>(c->bstate), c->reg, blocks, take);
            // Lets vl_crypt_mac_final tell a message of at most one block from a longer one.
            c->state |= kStateMacBlockDone;
        } else {
            c->ops->cbc_mac(c->bstate, c->reg, blocks, take);
        }
        blocks += take * n;
        count -= take;
    }
}

void process_mac_block(vl_crypt_cipher_ctx *c, const std::uint8_t *block) { process_mac_blocks(c, block, 1); }

// Multiplication by x in GF(2^n) for the OMAC subkeys.
void times_x(std::uint8_t *v, std::size_t n) {
    // The value is big-endian, so the bit shifted out is the top bit of byte 0. If it was set, the
    // reduction constant for the block size is XORed into the last byte: 80 00 00 00 00 00 00 00
    // becomes seven zero bytes and 1b.
    std::uint8_t carry = v[0] >> 7;
    // Ascending order matters, because each byte takes its low bit from a neighbour that is not
    // yet shifted.
    for (std::size_t i = 0; i + 1 < n; ++i) v[i] = static_cast<std::uint8_t>(v[i] << 1 | v[i + 1] >> 7);
    v[n - 1] = static_cast<std::uint8_t>(v[n - 1] << 1);
    if (carry) v[n - 1] ^= n == 16 ? 0x87 : 0x1b;
}

// Common exit for a failed init. It wipes the key state and buffers and sets the context idle, so
// update and final refuse to run until an init succeeds. The master context is cleared but kept
// for reuse.
int fail(vl_crypt_cipher_ctx *c, int code) {
    c->ops->wipe(c->bstate);
    secure_zero(c->reg, sizeof c->reg);
    secure_zero(c->mac_buf, sizeof c->mac_buf);
    secure_zero(c->section_k1, sizeof c->section_k1);
    if (c->master) vl_crypt_cipher_clear(c->master);
    c->state = kStateIdle;
    return code;
}

int start_master(vl_crypt_cipher_ctx *c, const unsigned char *key, const vl_crypt_mac_params *p) {
    // The master key stream is cut in units of one key plus one block, 48 bytes for n = 16 and 40
    // for n = 8, and a master section must hold a whole number of them.
    if (p->master_section_size % (kKeySize + c->n) != 0) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // Created on first use and kept in the context, so later inits only load a new key into it.
    if (!c->master) {
        int rc = vl_crypt_cipher_create(c->owner, c->type, &c->master);
        if (rc != VL_CRYPT_OK) return rc;
    }
    std::uint8_t iv[8];
    std::memset(iv, 0xff, sizeof iv);
    vl_crypt_cipher_params mp{};
    mp.mode = VL_CRYPT_MODE_CTR;
    mp.key_meshing = VL_CRYPT_MESHING_ACPKM;
    mp.section_size = p->master_section_size;
    mp.iv = iv;
    // The IV is half a block of 0xff bytes: 8 for a 16-byte block, 4 for an 8-byte one.
    mp.iv_len = static_cast<std::uint32_t>(c->n / 2);
    int rc = vl_crypt_cipher_encrypt_init(c->master, key, kKeySize, &mp);
    if (rc != VL_CRYPT_OK) return rc;
    c->rekey = Rekey::AcpkmMaster;
    rekey_section(c, true);  // the first section's key and K1
    return VL_CRYPT_OK;
}

}  // namespace

}  // namespace vlcrypt

using namespace vlcrypt;

extern "C" int vl_crypt_mac_init(vl_crypt_cipher_ctx *cctx, const unsigned char *key, size_t key_len,
                                 const vl_crypt_mac_params *params) {
    if (!cctx || !key || key_len != kKeySize || !params) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    vl_crypt_cipher_ctx *c = cctx;
    const vl_crypt_mac_params *p = params;
    const bool gost89 = c->ops->family == CipherFamily::Gost89;
    // Comes before the parameters are applied, so that they override the defaults and not the
    // other way round.
    set_default_rekeying(c);
    c->section_used = 0;
    c->rekey_counter = 0;
    c->mac_len = 0;
    c->reg_len = c->n;
    secure_zero(c->reg, sizeof c->reg);
    secure_zero(c->mac_buf, sizeof c->mac_buf);

    // Master-key meshing is open only to ciphers outside the GOST 28147-89 family, and its
    // sections must be whole blocks so that a re-key never falls inside one.
    bool meshing_ok = p->key_meshing == VL_CRYPT_MESHING_DEFAULT || p->key_meshing == VL_CRYPT_MESHING_NONE ||
                      (!gost89 && p->key_meshing == VL_CRYPT_MESHING_ACPKM_MASTER && p->section_size % c->n == 0);
    if (!meshing_ok) return fail(c, VL_CRYPT_ERR_INVALID_ARGUMENT);
    if (gost89) {
        if (p->key_meshing == VL_CRYPT_MESHING_DEFAULT && p->section_size != 0 && p->section_size != 1024)
            return fail(c, VL_CRYPT_ERR_INVALID_ARGUMENT);
        // The IV is either absent, leaving the register zero, or exactly 8 bytes, which become the
        // initial register.
        bool iv_ok = (!p->iv && p->iv_len == 0) || (p->iv && p->iv_len == 8);
        if (!iv_ok) return fail(c, VL_CRYPT_ERR_INVALID_ARGUMENT);
        if (p->iv) std::memcpy(c->reg, p->iv, 8);
    }
    // With master-key meshing the caller's key goes only into the master context, and the working
    // key is derived from it. Otherwise it is the working key itself.
    if (p->key_meshing == VL_CRYPT_MESHING_ACPKM_MASTER) {
        int rc = start_master(c, key, p);
        if (rc != VL_CRYPT_OK) return fail(c, rc);
    } else {
        load_cipher_key(c, key);
    }
    // A section size of zero keeps the default already in the context.
    if (p->key_meshing == VL_CRYPT_MESHING_NONE)
        c->rekey = Rekey::None;
    else if (p->section_size)
        c->section_size = p->section_size;
    c->state = kStateMac;
    return VL_CRYPT_OK;
}

extern "C" int vl_crypt_mac_update(vl_crypt_cipher_ctx *cctx, const unsigned char *data, size_t len) {
    if (!cctx) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // The block-done flag shares the state word with the mode, so it is masked off before the
    // comparison.
    if ((cctx->state & ~kStateMacBlockDone) != kStateMac) return VL_CRYPT_ERR_NOT_INITIALIZED;
    if (len == 0) return VL_CRYPT_OK;
    if (!data) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    vl_crypt_cipher_ctx *c = cctx;
    const std::size_t n = c->n;
    // The last block, complete or not, is always held back for the final step.
    while (len) {
        // A full buffer is absorbed only here, where more input is known to follow, so it cannot
        // be the last block.
        if (c->mac_len == n) {
            process_mac_block(c, c->mac_buf);
            c->mac_len = 0;
        }
        if (c->mac_len == 0 && len > n) {
            // The minus one keeps the last block back. With n = 16, 32 bytes give one direct block
            // and 16 buffered bytes, while 33 give two blocks and one buffered byte.
            std::size_t blocks = (len - 1) / n;
            process_mac_blocks(c, data, blocks);
            data += blocks * n;
            len -= blocks * n;
        }
        std::size_t take = n - c->mac_len < len ? n - c->mac_len : len;
        std::memcpy(c->mac_buf + c->mac_len, data, take);
        c->mac_len += take;
        data += take;
        len -= take;
    }
    return VL_CRYPT_OK;
}

extern "C" int vl_crypt_mac_final(vl_crypt_cipher_ctx *cctx, unsigned char *out, size_t *out_len) {
    if (!cctx || !out_len) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if ((cctx->state & ~kStateMacBlockDone) != kStateMac) return VL_CRYPT_ERR_NOT_INITIALIZED;
    vl_crypt_cipher_ctx *c = cctx;
    const std::size_t n = c->n;
    // A null out only asks for the size. Neither this nor the zero-length error below ends the
    // computation, so the caller can call again.
    if (!out) {
        *out_len = n;
        return VL_CRYPT_OK;
    }
    if (*out_len == 0) {
        *out_len = n;
        return VL_CRYPT_ERR_INVALID_LENGTH;
    }
    // A shorter request truncates the MAC, and a longer one is cut to n.
    std::size_t want = *out_len < n ? *out_len : n;

    if (c->ops->family == CipherFamily::Gost89) {
        // An empty message leaves the state as it started (zero or the IV),
        // as the standard's implementations agree.
        if (c->mac_len > 0) {
            std::memset(c->mac_buf + c->mac_len, 0, n - c->mac_len);
            // A message of at most one block gets an extra zero block, so the MAC step runs at
            // least twice. Five bytes are padded with three zeros and absorbed, then eight zero
            // bytes follow.
            if (!(c->state & kStateMacBlockDone)) {
                process_mac_block(c, c->mac_buf);
                std::memset(c->mac_buf, 0, n);
            }
            process_mac_block(c, c->mac_buf);
        }
    } else {
        std::uint8_t k[16];
        if (c->rekey == Rekey::AcpkmMaster) {
            // The held-back block may open a new section. Re-keying has to happen before K1 is
            // read, or the subkey would belong to the previous section; resetting section_used
            // stops process_mac_block from doing it again.
            if (c->section_used == c->section_size) {
                rekey_section(c, true);
                c->section_used = 0;
            }
            std::memcpy(k, c->section_k1, n);
        } else {
            // Without a master key, K1 is the encrypted zero block multiplied by x.
            std::uint8_t zero[16] = {};
            c->ops->encrypt(c->bstate, zero, k);
            times_x(k, n);
        }
        // A short or empty last block gets 0x80 and zeros, and a second doubling turns K1 into K2.
        // With n = 16 and 5 bytes held, byte 5 becomes 0x80 and bytes 6 to 15 zero. The separate
        // subkey keeps a padded block distinct from a full one with the same bytes.
        if (c->mac_len < n) {
            c->mac_buf[c->mac_len] = 0x80;
            std::memset(c->mac_buf + c->mac_len + 1, 0, n - c->mac_len - 1);
            times_x(k, n);
        }
        for (std::size_t i = 0; i < n; ++i) c->mac_buf[i] ^= k[i];
        secure_zero(k, sizeof k);
        process_mac_block(c, c->mac_buf);
    }
    std::memcpy(out, c->reg, want);
    *out_len = want;
    secure_zero(c->reg, sizeof c->reg);
    secure_zero(c->mac_buf, sizeof c->mac_buf);
    c->mac_len = 0;
    // The next message needs a new vl_crypt_mac_init; until then update and final report an
    // uninitialised context.
    c->state = kStateIdle;
    return VL_CRYPT_OK;
}
