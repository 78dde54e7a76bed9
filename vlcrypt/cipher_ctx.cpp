// Life cycle and initialisation of cipher contexts.
#include "vlcrypt/cipher_ctx.h"

#include "vlcrypt/context.h"
#include "vlcrypt/gost_masked.h"
#include "vlcrypt/kuznyechik_masked.h"
#include "vlcrypt/secure_mem.h"

#include <cstring>
#include <new>

namespace vlcrypt {

// Ids from GOST89_Z to GOST89_CPRO_D share one operations table and must stay consecutive. The id
// itself still reaches init_state through new_record. An unknown id gives null, which create and
// dup report as VL_CRYPT_ERR_BAD_ALG.
const CipherOps *cipher_ops_for(int type) {
    if (type >= VL_CRYPT_CIPHER_GOST89_Z && type <= VL_CRYPT_CIPHER_GOST89_CPRO_D) return &kGost89Ops;
    if (type == VL_CRYPT_CIPHER_MAGMA) return &kMagmaOps;
    if (type == VL_CRYPT_CIPHER_KUZNYECHIK) return &kKuznyechikOps;
    return nullptr;
}

// After reset_stream the counter is 0, and 0 % 8 == 0, so a key loaded by cipher_init comes with
// the refresh flag set; counters 1 to 7 pass false.
void load_cipher_key(vl_crypt_cipher_ctx *c, const std::uint8_t *key) {
    c->ops->load_key(c->bstate, c->owner, key, c->rekey_counter % 8 == 0);
}

// Overwrites both fields, so cipher_init calls it before it applies the caller's key_meshing and
// section_size.
void set_default_rekeying(vl_crypt_cipher_ctx *c) {
    const CipherFamily family = c->ops->family;
    c->section_size = family == CipherFamily::Kuznyechik ? 4096 : 1024;
    c->rekey = family == CipherFamily::Gost89 ? Rekey::CryptoProMeshing : Rekey::None;
}

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::uint32_t kMaxIvLen = 64;

// Frees one record and leaves master to the caller. The block state goes first, because its size
// comes from c->ops and that pointer is gone once the record is zeroed.
void free_record(vl_crypt_cipher_ctx *c) {
    if (!c) return;
    if (c->bstate) {
        secure_zero(c->bstate, c->ops->state_size);
        delete[] static_cast<std::uint8_t *>(c->bstate);
    }
    secure_zero(c, sizeof *c);
    delete c;
}

vl_crypt_cipher_ctx *new_record(vl_crypt_ctx *ctx, int type, const CipherOps *ops) {
    auto *c = new (std::nothrow) vl_crypt_cipher_ctx();
    if (!c) return nullptr;
    c->bstate = new (std::nothrow) std::uint8_t[ops->state_size]();
    if (!c->bstate) {
        delete c;
        return nullptr;
    }
    c->ops = ops;
    c->type = type;
    c->owner = ctx;
    c->n = ops->block;
    c->s = ops->block;
    ops->init_state(c->bstate, type);
    return c;
}

// Deep copy of one record. The memcpy also brings over the source's bstate and master pointers, so
// the new buffer is put back and master nulled; otherwise two contexts would free the same memory.
vl_crypt_cipher_ctx *copy_record(const vl_crypt_cipher_ctx *src) {
    vl_crypt_cipher_ctx *c = new_record(src->owner, src->type, src->ops);
    if (!c) return nullptr;
    void *state = c->bstate;
    std::memcpy(static_cast<void *>(c), src, sizeof *c);
    c->bstate = state;
    c->master = nullptr;
    std::memcpy(c->bstate, src->bstate, src->ops->state_size);
    return c;
}

// Leaves the loaded key, mgm_y, mgm_z and the bytes of mgm_pending alone; vl_crypt_cipher_clear
// deals with those itself.
void reset_stream(vl_crypt_cipher_ctx *c) {
    c->section_used = 0;
    c->rekey_counter = 0;
    c->gamma_pos = 0;
    c->mac_len = 0;
    c->mgm_pending_len = 0;
    c->mgm_aad_len = 0;
    c->mgm_text_len = 0;
    secure_zero(c->gamma, sizeof c->gamma);
    secure_zero(c->segment, sizeof c->segment);
    secure_zero(c->mac_buf, sizeof c->mac_buf);
    secure_zero(c->reg, sizeof c->reg);
    secure_zero(c->section_k1, sizeof c->section_k1);
    secure_zero(c->mgm_sum, sizeof c->mgm_sum);
}

// A failed initialisation leaves no usable key and no usable state.
int fail(vl_crypt_cipher_ctx *c, int code) {
    c->ops->wipe(c->bstate);
    reset_stream(c);
    c->state = kStateIdle;
    return code;
}

int check_cipher_rules(const vl_crypt_cipher_ctx *c, const vl_crypt_cipher_params *p) {
    if (c->ops->family == CipherFamily::Gost89) {
        bool meshing_ok = (p->key_meshing == VL_CRYPT_MESHING_DEFAULT && (p->section_size == 0 || p->section_size == 1024)) ||
                          p->key_meshing == VL_CRYPT_MESHING_NONE;
        if (!meshing_ok || (p->segment_size != 0 && p->segment_size != 8)) return VL_CRYPT_ERR_INVALID_ARGUMENT;
        return VL_CRYPT_OK;
    }
    if (p->segment_size > c->n) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (p->key_meshing == VL_CRYPT_MESHING_DEFAULT || p->key_meshing == VL_CRYPT_MESHING_NONE) return VL_CRYPT_OK;
    // ACPKM sections must hold whole blocks, and blocks whole segments. With n = 16, a section of
    // 4096 and a segment of 4 pass; a segment of 5 fails because 16 % 5 = 1. A section_size of 0
    // passes too and keeps the default.
    if (p->key_meshing == VL_CRYPT_MESHING_ACPKM && p->mode == VL_CRYPT_MODE_CTR && p->section_size % c->n == 0 &&
        (p->segment_size == 0 || c->n % p->segment_size == 0))
        return VL_CRYPT_OK;
    return VL_CRYPT_ERR_INVALID_ARGUMENT;
}

// Derives two start values from one nonce: with the top bit set it encrypts to Z, with the bit
// clear to Y. The caller's nonce must therefore arrive with that bit clear. The associated data is
// then folded into mgm_sum, so it has to be complete at initialisation.
int setup_mgm(vl_crypt_cipher_ctx *c, const vl_crypt_cipher_params *p) {
    if (p->iv_len != c->n || (p->iv[0] & 0x80) != 0) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (p->aad_len != 0 && !p->aad) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // 2^29 - 1 bytes are 2^32 - 8 bits, the largest whole-byte length whose bit count fits in 32
    // bits, half of an 8-byte block.
    if (c->n == 8 && p->aad_len > (1u << 29) - 1) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    std::uint8_t nonce[16];
    std::memcpy(nonce, p->iv, c->n);
    nonce[0] |= 0x80;
    c->ops->encrypt(c->bstate, nonce, c->mgm_z);
    nonce[0] &= 0x7f;
    c->ops->encrypt(c->bstate, nonce, c->mgm_y);
    secure_zero(c->mgm_sum, sizeof c->mgm_sum);
    c->mgm_clmul = c->owner->has_clmul;
    c->mgm_aad_len = p->aad_len;
    c->mgm_text_len = 0;
    c->mgm_pending_len = 0;
    // Replaces the s stored by setup_mode: MGM counts gamma in whole blocks, so "used up" is n
    // here.
    c->gamma_pos = c->n;
    // With n = 16 and 37 bytes, whole is 32: two full blocks are absorbed, then the last 5 bytes
    // padded with zeros.
    std::size_t whole = p->aad_len / c->n * c->n;
    for (std::size_t off = 0; off < whole; off += c->n) mgm_absorb(c, p->aad + off);
    if (p->aad_len > whole) {
        std::uint8_t last[16] = {};
        std::memcpy(last, p->aad + whole, p->aad_len - whole);
        mgm_absorb(c, last);
    }
    return VL_CRYPT_OK;
}

int setup_mode(vl_crypt_cipher_ctx *c, const vl_crypt_cipher_params *p) {
    const std::size_t n = c->n;
    c->reg_len = n;
    c->gamma_pos = c->s;
    switch (p->mode) {
    case VL_CRYPT_MODE_ECB:
        return VL_CRYPT_OK;
    case VL_CRYPT_MODE_CNT:
        // The counter mode is defined for 64-bit blocks only.
        if (c->ops->family == CipherFamily::Kuznyechik) return VL_CRYPT_ERR_UNSUPPORTED_MODE;
        if (p->iv_len != 8) return VL_CRYPT_ERR_INVALID_ARGUMENT;
        // The register starts from the encrypted IV, not the IV itself, so the key must be loaded
        // by now.
        c->ops->encrypt(c->bstate, p->iv, c->reg);
        return VL_CRYPT_OK;
    case VL_CRYPT_MODE_CTR:
        if (p->iv_len != n / 2) return VL_CRYPT_ERR_INVALID_ARGUMENT;
        // The IV takes the first half of the block and a zero counter the second: 8 and 8 bytes
        // for n = 16.
        std::memcpy(c->reg, p->iv, n / 2);
        std::memset(c->reg + n / 2, 0, n / 2);
        return VL_CRYPT_OK;
    case VL_CRYPT_MODE_CFB:
        // CFB accepts any register length from n up, while CBC and OFB need whole blocks. The copy
        // fits reg because cipher_init has already refused an iv_len above 64.
        if (p->iv_len < n) return VL_CRYPT_ERR_INVALID_ARGUMENT;
        std::memcpy(c->reg, p->iv, p->iv_len);
        c->reg_len = p->iv_len;
        return VL_CRYPT_OK;
    case VL_CRYPT_MODE_CBC:
    case VL_CRYPT_MODE_OFB:
        if (p->iv_len < n || p->iv_len % n != 0) return VL_CRYPT_ERR_INVALID_ARGUMENT;
        std::memcpy(c->reg, p->iv, p->iv_len);
        c->reg_len = p->iv_len;
        return VL_CRYPT_OK;
    case VL_CRYPT_MODE_MGM:
        return setup_mgm(c, p);
    default:
        return VL_CRYPT_ERR_UNSUPPORTED_MODE;
    }
}

// Both directions share this path and differ only in target_state. A bad key or null params
// returns before anything changes, so an earlier initialisation survives; from reset_stream on,
// errors go through fail, which wipes the key. The state is set last, once every check has passed.
int cipher_init(vl_crypt_cipher_ctx *c, const unsigned char *key, size_t key_len, const vl_crypt_cipher_params *p,
                std::uint32_t target_state) {
    if (!c || !key || key_len != kKeySize || !p) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    reset_stream(c);
    // Loaded ahead of the remaining checks because setup_mode may encrypt the IV with it.
    load_cipher_key(c, key);
    if (p->iv_len > kMaxIvLen) return fail(c, VL_CRYPT_ERR_INVALID_ARGUMENT);
    if (p->mode != VL_CRYPT_MODE_ECB && (!p->iv || p->iv_len == 0)) return fail(c, VL_CRYPT_ERR_INVALID_ARGUMENT);
    set_default_rekeying(c);
    // An earlier initialisation may have left a shorter segment, and segment_size 0 has to mean a
    // full block.
    c->s = c->n;
    int rc = check_cipher_rules(c, p);
    if (rc != VL_CRYPT_OK) return fail(c, rc);
    if ((p->aad || p->aad_len) && p->mode != VL_CRYPT_MODE_MGM) return fail(c, VL_CRYPT_ERR_INVALID_ARGUMENT);
    if (p->segment_size) c->s = p->segment_size;
    c->mode = static_cast<int>(p->mode);
    rc = setup_mode(c, p);
    if (rc != VL_CRYPT_OK) return fail(c, rc);
    if (p->key_meshing == VL_CRYPT_MESHING_ACPKM)
        c->rekey = Rekey::Acpkm;
    else if (p->key_meshing == VL_CRYPT_MESHING_NONE)
        c->rekey = Rekey::None;
    // With meshing switched off a given section_size is ignored, and 0 keeps the cipher's default.
    if (p->key_meshing != VL_CRYPT_MESHING_NONE && p->section_size) c->section_size = p->section_size;
    c->state = target_state;
    return VL_CRYPT_OK;
}

}  // namespace

}  // namespace vlcrypt

using namespace vlcrypt;

extern "C" int vl_crypt_cipher_create(vl_crypt_ctx *ctx, int type, vl_crypt_cipher_ctx **out) {
    if (!ctx || !out) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    // The masked ciphers draw on the mask generator, which is instantiated only when a random
    // callback was given.
    if (!ctx->random) return VL_CRYPT_ERR_RNG_NOT_INITIALIZED;
    const CipherOps *ops = cipher_ops_for(type);
    if (!ops) return VL_CRYPT_ERR_BAD_ALG;
    vl_crypt_cipher_ctx *c = new_record(ctx, type, ops);
    if (!c) return VL_CRYPT_ERR_NO_MEMORY;
    *out = c;
    return VL_CRYPT_OK;
}

// *out is compared with src, so it must hold a defined value before the call. The master is copied
// as a record of its own, and *out changes only when both copies succeed.
extern "C" int vl_crypt_cipher_dup(const vl_crypt_cipher_ctx *src, vl_crypt_cipher_ctx **out) {
    if (!src || !out || *out == src) return VL_CRYPT_ERR_INVALID_ARGUMENT;
    if (!cipher_ops_for(src->type)) return VL_CRYPT_ERR_BAD_ALG;
    vl_crypt_cipher_ctx *c = copy_record(src);
    if (!c) return VL_CRYPT_ERR_NO_MEMORY;
    if (src->master) {
        c->master = copy_record(src->master);
        if (!c->master) {
            free_record(c);
            return VL_CRYPT_ERR_NO_MEMORY;
        }
    }
    *out = c;
    return VL_CRYPT_OK;
}

// Keeps the allocation, so the context can be initialised again; a master is cleared the same way.
extern "C" void vl_crypt_cipher_clear(vl_crypt_cipher_ctx *cctx) {
    if (!cctx) return;
    cctx->ops->wipe(cctx->bstate);
    reset_stream(cctx);
    secure_zero(cctx->mgm_y, sizeof cctx->mgm_y);
    secure_zero(cctx->mgm_z, sizeof cctx->mgm_z);
    secure_zero(cctx->mgm_pending, sizeof cctx->mgm_pending);
    if (cctx->master) vl_crypt_cipher_clear(cctx->master);
    cctx->state = kStateIdle;
}

// Wipes as well as frees: key schedules and masks never outlive the context.
extern "C" void vl_crypt_cipher_destroy(vl_crypt_cipher_ctx *cctx) {
    if (!cctx) return;
    // The master goes first, since free_record zeroes cctx together with its master pointer.
    free_record(cctx->master);
    free_record(cctx);
}

extern "C" int vl_crypt_cipher_encrypt_init(vl_crypt_cipher_ctx *cctx, const unsigned char *key, size_t key_len,
                                            const vl_crypt_cipher_params *params) {
    return cipher_init(cctx, key, key_len, params, kStateEncrypt);
}

extern "C" int vl_crypt_cipher_decrypt_init(vl_crypt_cipher_ctx *cctx, const unsigned char *key, size_t key_len,
                                            const vl_crypt_cipher_params *params) {
    return cipher_init(cctx, key, key_len, params, kStateDecrypt);
}
