/*
 * Computes MACs behind OpenSSL's digest interface. The digest context's data holds a library
 * cipher context and the result length. Init makes that context without a key; the set-key control
 * replaces it with a keyed one, after which update and final can run. Copy duplicates the context,
 * and cleanup wipes and destroys it.
 */
#include "engine/mac.h"

#include <openssl/obj_mac.h>

#include "engine/engine.h"
#include "engine/err.h"
#include "engine/mac_key.h"
#include "vlcrypt/vl_crypt.h"

namespace {

// The result may be shorter than the block: 4 of 8 bytes in the two GOST89 rows, the full block in
// the Kuznyechik (16) and Magma (8) rows.
const vl_eng_mac_info kMacs[] = {
    {NID_id_Gost28147_89_MAC, VL_CRYPT_CIPHER_GOST89_CPRO_A, 8, 4},
    {NID_gost_mac_12, VL_CRYPT_CIPHER_GOST89_Z, 8, 4},
    {NID_kuznyechik_mac, VL_CRYPT_CIPHER_KUZNYECHIK, 16, 16},
    {NID_magma_mac, VL_CRYPT_CIPHER_MAGMA, 8, 8},
};

struct MacData {
    vl_crypt_cipher_ctx *mac;  // null until made
    int mac_size;
};

MacData *dataOf(const EVP_MD_CTX *ctx) { return static_cast<MacData *>(EVP_MD_CTX_md_data(ctx)); }

// Wipes the key schedule before the context goes.
void destroyMac(MacData *data) {
    if (data->mac != nullptr) {
        vl_crypt_cipher_clear(data->mac);
        vl_crypt_cipher_destroy(data->mac);
    }
    data->mac = nullptr;
}

// Overwrites data->mac without freeing it, so callers make sure that it is null first. A failure
// leaves it null.
int createMac(MacData *data, const vl_eng_mac_info &info) {
    vl_crypt_ctx *crypt = vl_eng_get0_crypt();
    if (crypt == nullptr) return 0;
    int rc = vl_crypt_cipher_create(crypt, info.crypt_type, &data->mac);
    if (rc != VL_CRYPT_OK) {
        data->mac = nullptr;
        VL_ENG_ERR(VL_ENG_F_MAC_INIT_INTERNAL, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    return 1;
}

// The context's keyed MAC, or nullptr after an error entry under `func`.
MacData *keyedData(const EVP_MD_CTX *ctx, int func) {
    MacData *data = dataOf(ctx);
    if (data == nullptr) {
        VL_ENG_ERR(func, VL_ENG_R_WRONG_CONTEXT);
        return nullptr;
    }
    if (data->mac == nullptr) {
        VL_ENG_ERR(func, VL_ENG_R_MAC_KEY_NOT_SET);
        return nullptr;
    }
    return data;
}

// Init makes a context without a key, so a non-null context can still be unkeyed. The library then
// answers "not initialized", which is reported as the missing key it means here.
int macReason(int rc) {
    return rc == VL_CRYPT_ERR_NOT_INITIALIZED ? VL_ENG_R_MAC_KEY_NOT_SET : vl_eng_reason_from_crypt(rc);
}

}  // namespace

const vl_eng_mac_info *vl_eng_mac_info_of(int nid) {
    for (const vl_eng_mac_info &info : kMacs)
        if (info.nid == nid) return &info;
    return nullptr;
}

std::size_t vl_eng_mac_ctx_size() { return sizeof(MacData); }

// An existing context is kept; only a missing one is made. The result length is set back to that
// of the digest's own NID.
int vl_eng_mac_init(EVP_MD_CTX *ctx) {
    MacData *data = dataOf(ctx);
    const vl_eng_mac_info *info = vl_eng_mac_info_of(EVP_MD_CTX_get_type(ctx));
    if (data == nullptr || info == nullptr) {
        VL_ENG_ERR(VL_ENG_F_MAC_INIT, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    if (data->mac == nullptr && !createMac(data, *info)) return 0;
    data->mac_size = info->mac_size;
    return 1;
}

int vl_eng_mac_update(EVP_MD_CTX *ctx, const void *in, std::size_t len) {
    MacData *data = keyedData(ctx, VL_ENG_F_MAC_UPDATE);
    if (data == nullptr) return 0;
    int rc = vl_crypt_mac_update(data->mac, static_cast<const unsigned char *>(in), len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_MAC_UPDATE, macReason(rc));
        return 0;
    }
    return 1;
}

// The library gets mac_size as the length to produce, so out must have room for that many bytes.
int vl_eng_mac_final(EVP_MD_CTX *ctx, unsigned char *out) {
    MacData *data = keyedData(ctx, VL_ENG_F_MAC_FINAL);
    if (data == nullptr) return 0;
    std::size_t len = static_cast<std::size_t>(data->mac_size);
    int rc = vl_crypt_mac_final(data->mac, out, &len);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_MAC_FINAL, macReason(rc));
        return 0;
    }
    return 1;
}

int vl_eng_mac_copy(EVP_MD_CTX *to, const EVP_MD_CTX *from) {
    MacData *src = dataOf(from);
    MacData *dst = dataOf(to);
    if (src == nullptr) return 1;
    if (dst == nullptr) {
        VL_ENG_ERR(VL_ENG_F_MAC_COPY, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    // The destination's bytes are a shallow copy of the source's: never free them.
    dst->mac = nullptr;
    if (src->mac == nullptr) return 1;
    // The copy needs a context of its own, since each side is updated and destroyed separately.
    int rc = vl_crypt_cipher_dup(src->mac, &dst->mac);
    if (rc != VL_CRYPT_OK) {
        dst->mac = nullptr;
        VL_ENG_ERR(VL_ENG_F_MAC_COPY, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    return 1;
}

int vl_eng_mac_cleanup(EVP_MD_CTX *ctx) {
    MacData *data = dataOf(ctx);
    if (data == nullptr) {
        VL_ENG_ERR(VL_ENG_F_MAC_CLEANUP, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    destroyMac(data);
    return 1;
}

// Returns 1 when the key is set, 0 on failure and -1 for any other command.
int vl_eng_mac_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2) {
    MacData *data = dataOf(ctx);
    if (data == nullptr) {
        VL_ENG_ERR(VL_ENG_F_MAC_CTRL, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    if (cmd != kVlEngMacSetKeyCmd) {
        VL_ENG_ERR(VL_ENG_F_MAC_CTRL, VL_ENG_R_NOT_IN_STANDALONE_MODE);
        return -1;
    }
    // Checked before the old context is destroyed, so a call refused here leaves the current key
    // working.
    if ((p1 != 0 && p1 != 32) || p2 == nullptr) {
        VL_ENG_ERR(VL_ENG_F_MAC_CTRL, VL_ENG_R_INVALID_MAC_KEY_SIZE);
        return 0;
    }
    const unsigned char *key;
    // The new key may select another cipher type, so the context is made afresh. If that fails,
    // data->mac stays null and update and final report that no key is set.
    destroyMac(data);
    if (p1 == 32) {
        key = static_cast<const unsigned char *>(p2);
        if (!vl_eng_mac_init(ctx)) return 0;
    } else {
        const auto *macKey = static_cast<const vl_eng_mac_key *>(p2);
        // A parameter NID in the key overrides the digest's type: a gost-mac digest given
        // NID_gost_mac_12 runs on the GOST89_Z row.
        int nid = macKey->mac_param_nid != 0 ? macKey->mac_param_nid : EVP_MD_CTX_get_type(ctx);
        const vl_eng_mac_info *info = vl_eng_mac_info_of(nid);
        // A MAC longer than the digest's result would overrun the caller's buffer.
        if (info == nullptr || info->mac_size > EVP_MD_CTX_get_size(ctx)) {
            VL_ENG_ERR(VL_ENG_F_MAC_SET_KEY_WITH_CUSTOM_PARAMSET, VL_ENG_R_WRONG_CONTEXT);
            return 0;
        }
        if (!createMac(data, *info)) return 0;
        data->mac_size = info->mac_size;
        key = macKey->key;
    }
    // Keeps a later digest init from calling vl_eng_mac_init, which would put mac_size back to the
    // digest's own value and lose the one chosen by the key.
    EVP_MD_CTX_set_flags(ctx, EVP_MD_CTX_FLAG_NO_INIT);
    vl_crypt_mac_params params{};
    int rc = vl_crypt_mac_init(data->mac, key, 32, &params);
    if (rc != VL_CRYPT_OK) {
        VL_ENG_ERR(VL_ENG_F_MAC_SET_KEY, vl_eng_reason_from_crypt(rc));
        return 0;
    }
    return 1;
}
