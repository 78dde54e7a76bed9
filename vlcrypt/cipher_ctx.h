// The cipher context behind vl_crypt_cipher_ctx (internal).
#pragma once

#include "vlcrypt/block_cipher.h"
#include "vlcrypt/vl_crypt.h"

#include <cstddef>
#include <cstdint>

namespace vlcrypt {

enum CipherState : std::uint32_t {
    kStateIdle = 0,
    kStateEncrypt = 3,
    kStateDecrypt = 5,
    kStateMac = 9,
    kStateMacBlockDone = 0x10,  // flag: a GOST 28147-89 MAC block has been processed
};

enum class Rekey { None, CryptoProMeshing, Acpkm, AcpkmMaster };

}  // namespace vlcrypt

struct vl_crypt_cipher_ctx {
    std::uint8_t reg[64];  // IV, shift register, counter, or the MAC state
    std::size_t reg_len;   // m
    const vlcrypt::CipherOps *ops;
    void *bstate;  // the masked block cipher's state
    int mode;
    std::uint8_t gamma[16];  // gamma of the current segment
    std::size_t gamma_pos;   // bytes of it used; s when exhausted
    std::uint8_t segment[16];  // CFB: ciphertext of the current segment so far
    std::uint8_t mac_buf[16];  // held-back MAC block
    std::size_t mac_len;
    std::size_t n;  // block size
    std::size_t s;  // segment size
    std::size_t section_size;
    std::size_t section_used;
    vlcrypt::Rekey rekey;
    std::uint32_t rekey_counter;
    std::uint32_t state;
    int type;
    vl_crypt_ctx *owner;
    vl_crypt_cipher_ctx *master;  // ACPKM-Master key stream of OMAC-ACPKM
    std::uint8_t section_k1[16];  // OMAC-ACPKM: K1 of the current section
    // MGM
    std::uint8_t mgm_y[16];
    std::uint8_t mgm_z[16];
    std::uint8_t mgm_sum[16];
    std::uint8_t mgm_pending[16];
    std::size_t mgm_pending_len;
    std::uint64_t mgm_aad_len;
    std::uint64_t mgm_text_len;
    bool mgm_clmul;
};

namespace vlcrypt {

// Loads a key into the block cipher, refreshing masks when the re-keying
// counter is a multiple of 8.
void load_cipher_key(vl_crypt_cipher_ctx *c, const std::uint8_t *key);

// The cipher's own section size and re-keying, before any parameters.
void set_default_rekeying(vl_crypt_cipher_ctx *c);

// Re-keying at the end of a section; mac selects the MAC variant.
void rekey_section(vl_crypt_cipher_ctx *c, bool mac);

// Runs a mode over len bytes of one key section (no re-keying inside).
void run_mode(vl_crypt_cipher_ctx *c, const std::uint8_t *in, std::uint8_t *out, std::size_t len, bool decrypt);

// MGM pieces used by initialisation and by the tag.
void mgm_absorb(vl_crypt_cipher_ctx *c, const std::uint8_t *block);

}  // namespace vlcrypt

// MGM authentication tag of everything processed so far (internal; the
// public interface keeps only the running sum). tag_len 1..n. Returns a code.
int vl_crypt_mgm_tag(vl_crypt_cipher_ctx *cctx, std::uint8_t *tag, std::size_t tag_len);
