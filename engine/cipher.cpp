/*
 * Builds OpenSSL cipher methods from a table, registers their names and aliases, and answers the
 * engine's cipher queries from the resulting list. The callbacks hold no cipher logic: they find
 * the crypter through a single pointer in the context's cipher data and forward the call to it.
 * That crypter is made by the EVP_CTRL_INIT control, which OpenSSL sends when a cipher is set on a
 * context, so it exists before key or data arrive. The method list is process-wide and has no lock
 * here, so creation and destruction must not overlap with each other or with queries.
 */
#include "engine/cipher.h"

#include <openssl/objects.h>

#include "engine/crypter/crypter.h"
#include "engine/err.h"
#include "engine/util/nid_table.h"

namespace {

// One method to build. A block_size of 1 marks a stream mode, where OpenSSL passes on any length
// at once; with 8 or 16 it holds back partial blocks until they are full.
struct CipherRow {
    // Compared as a plain number with the running library's version, so a 1.1.0 release
    // (0x1010000f) gets the first ten rows and skips the five that ask for 0x10101008.
    unsigned long min_version;  // lowest OpenSSL version number that has the NID
    int nid;
    int key_length;
    int block_size;
    // Bytes; 0 for ECB. The CTR rows take half a block: 8 of 16 for Kuznyechik, 4 of 8 for Magma.
    int iv_length;
    // The two gost89 counter rows say OFB here; their crypter turns that into the library's CNT
    // mode.
    unsigned long mode;  // EVP_CIPH_*_MODE
    bool padding;
};

// In registration order.
const CipherRow kRows[] = {
    {0x10000001UL, NID_id_Gost28147_89, 32, 1, 8, EVP_CIPH_CFB_MODE, false},
    {0x10000001UL, NID_gost89_cnt, 32, 1, 8, EVP_CIPH_OFB_MODE, false},
    {0x10100001UL, NID_gost89_cnt_12, 32, 1, 8, EVP_CIPH_OFB_MODE, false},
    {0x10100001UL, NID_gost89_cbc, 32, 8, 8, EVP_CIPH_CBC_MODE, true},
    {0x10100001UL, NID_gost89_ecb, 32, 8, 0, EVP_CIPH_ECB_MODE, true},
    {0x10100001UL, NID_kuznyechik_ecb, 32, 16, 0, EVP_CIPH_ECB_MODE, true},
    {0x10100001UL, NID_kuznyechik_cbc, 32, 16, 16, EVP_CIPH_CBC_MODE, true},
    {0x10100001UL, NID_kuznyechik_ofb, 32, 1, 16, EVP_CIPH_OFB_MODE, false},
    {0x10100001UL, NID_kuznyechik_cfb, 32, 1, 16, EVP_CIPH_CFB_MODE, false},
    {0x10100001UL, NID_kuznyechik_ctr, 32, 1, 8, EVP_CIPH_CTR_MODE, false},
    {0x10101008UL, NID_magma_ecb, 32, 8, 0, EVP_CIPH_ECB_MODE, true},
    {0x10101008UL, NID_magma_cbc, 32, 8, 8, EVP_CIPH_CBC_MODE, true},
    {0x10101008UL, NID_magma_ofb, 32, 1, 8, EVP_CIPH_OFB_MODE, false},
    {0x10101008UL, NID_magma_cfb, 32, 1, 8, EVP_CIPH_CFB_MODE, false},
    {0x10101008UL, NID_magma_ctr, 32, 1, 4, EVP_CIPH_CTR_MODE, false},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// An alias entry holds only the target's name: looking up the alias makes OpenSSL search again
// under `name`, so `name` must be spelled exactly as the cipher is registered.
struct Alias {
    const char *alias;
    const char *name;
};

// In the order they are added.
const Alias kAliases[] = {
    {"gost28147-cfb", "gost89"},
    {"gost28147-paramset_z-cbc", "gost89-cbc"},
    {"gost28147-paramset_a-cnt", "gost89-cnt"},
    {"gost28147-paramset_z-cnt", "gost89-cnt-12"},
    {"gost28147-paramset_z-ecb", "gost89-ecb"},
};
constexpr int kAliasCount = sizeof(kAliases) / sizeof(kAliases[0]);

// Parallel to `ciphers`: nids[i] belongs to ciphers[i], and only the first `count` entries are
// offered.
int nids[kRowCount];
EVP_CIPHER *ciphers[kRowCount];
// Stays 0 until creation has fully succeeded, and may end below kRowCount when rows were skipped.
int count = 0;

// ----- the EVP_CIPHER slots -----

// The crypter slot of the context's cipher data, or nullptr.
vl_eng_crypter **slotOf(const EVP_CIPHER_CTX *ctx) {
    // The cipher data is exactly one pointer wide (see the impl_ctx_size set in buildCipher) and
    // OpenSSL hands it over zeroed, so a slot that was never filled reads as nullptr.
    return static_cast<vl_eng_crypter **>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// The context's crypter, or nullptr after "wrong context" under `func`.
vl_eng_crypter *crypterOf(const EVP_CIPHER_CTX *ctx, int func) {
    vl_eng_crypter **slot = slotOf(ctx);
    if (slot == nullptr || *slot == nullptr) {
        VL_ENG_ERR(func, VL_ENG_R_WRONG_CONTEXT);
        return nullptr;
    }
    return *slot;
}

// The direction argument is ignored because OpenSSL has already stored it in the context. Key and
// IV may be null: the ALWAYS_CALL_INIT flag brings calls here that change only one of them.
int cipherInit(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int) {
    vl_eng_crypter *crypter = crypterOf(ctx, VL_ENG_F_CIPHER_INIT);
    return crypter != nullptr && crypter->init(key, iv, EVP_CIPHER_CTX_encrypting(ctx) != 0);
}

// Returns 1 or 0, not a byte count, since the methods do not set OpenSSL's custom-cipher flag.
int cipherDo(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len) {
    vl_eng_crypter *crypter = crypterOf(ctx, VL_ENG_F_CIPHER_OPERATION);
    return crypter != nullptr && crypter->update(out, in, len);
}

// A context whose crypter was never made (its init failed) has nothing to
// free; refusing would make OpenSSL's reset stop and keep the cipher data and
// the engine reference for ever.
int cipherCleanup(EVP_CIPHER_CTX *ctx) {
    vl_eng_crypter **slot = slotOf(ctx);
    if (slot == nullptr) {
        VL_ENG_ERR(VL_ENG_F_CIPHER_CLEANUP, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    // Only the crypter is freed; the cipher data around it belongs to OpenSSL. Clearing the slot
    // afterwards keeps a second cleanup from freeing the crypter twice.
    delete *slot;
    *slot = nullptr;
    return 1;
}

// A missing crypter gives 0; otherwise the crypter's own result goes back unchanged, and that can
// be -1 on failure.
int cipherParamToAsn1(EVP_CIPHER_CTX *ctx, ASN1_TYPE *params) {
    vl_eng_crypter *crypter = crypterOf(ctx, VL_ENG_F_CIPHER_PARAM_TO_ASN1);
    return crypter != nullptr ? crypter->param_to_asn1(params) : 0;
}

int cipherAsn1ToParam(EVP_CIPHER_CTX *ctx, ASN1_TYPE *params) {
    vl_eng_crypter *crypter = crypterOf(ctx, VL_ENG_F_CIPHER_ASN1_TO_PARAM);
    return crypter != nullptr ? crypter->asn1_to_param(params) : 0;
}

// Creation, copying and the PRF query are handled here; other commands go to the crypter, whose -1
// tells OpenSSL that the control is not supported.
int cipherCtrl(EVP_CIPHER_CTX *ctx, int cmd, int arg, void *ptr) {
    switch (cmd) {
    case EVP_CTRL_INIT: {
        vl_eng_crypter **slot = slotOf(ctx);
        if (slot == nullptr) {
            VL_ENG_ERR(VL_ENG_F_CIPHER_CTRL, VL_ENG_R_WRONG_CONTEXT);
            return 0;
        }
        delete *slot;  // OpenSSL hands over fresh cipher data; this is only a guard
        *slot = vl_eng_new_crypter(ctx);
        // Returning 0 makes the caller's init fail, and the slot then holds nullptr, which
        // cipherCleanup accepts.
        return *slot != nullptr;
    }
    case EVP_CTRL_COPY: {
        // For a copy, `ctx` is the source and `ptr` the destination context.
        auto *dst = static_cast<EVP_CIPHER_CTX *>(ptr);
        vl_eng_crypter **dstSlot = dst != nullptr ? slotOf(dst) : nullptr;
        if (dstSlot == nullptr) {
            VL_ENG_ERR(VL_ENG_F_CIPHER_CTRL, VL_ENG_R_WRONG_CONTEXT);
            return 0;
        }
        // OpenSSL copied the source's cipher data bytewise: the destination
        // holds the source's crypter, which it must never free.
        *dstSlot = nullptr;
        // Looked up only after the destination slot is cleared, so that each failure from here on
        // leaves the destination with nothing to free.
        vl_eng_crypter *src = crypterOf(ctx, VL_ENG_F_CIPHER_CTRL);
        if (src == nullptr) return 0;
        *dstSlot = src->clone(dst);
        return *dstSlot != nullptr;
    }
    // Needs no crypter: OpenSSL asks this when it sets up password-based encryption and wants the
    // cipher's preferred PRF.
    case EVP_CTRL_PBE_PRF_NID:
        if (ptr == nullptr) {
            VL_ENG_ERR(VL_ENG_F_CIPHER_CTRL, ERR_R_PASSED_NULL_PARAMETER);
            return 0;
        }
        *static_cast<int *>(ptr) = NID_id_tc26_hmac_gost_3411_2012_512;
        return 1;
    default: {
        vl_eng_crypter *crypter = crypterOf(ctx, VL_ENG_F_CIPHER_CTRL);
        return crypter != nullptr ? crypter->ctrl(cmd, arg, ptr) : 0;
    }
    }
}

// ----- the list -----

bool usable(const CipherRow &row) { return OpenSSL_version_num() >= row.min_version; }

EVP_CIPHER *buildCipher(const CipherRow &row) {
    EVP_CIPHER *c = EVP_CIPHER_meth_new(row.nid, row.block_size, row.key_length);
    if (c == nullptr) return nullptr;
    // CUSTOM_IV leaves storing the IV to the crypter, CTRL_INIT and CUSTOM_COPY request the two
    // controls that make and clone it, and ALWAYS_CALL_INIT lets IV-only or direction-only calls
    // reach it. Without CUSTOM_COPY, two contexts would share and free one crypter.
    unsigned long flags = row.mode | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT |
                          EVP_CIPH_CUSTOM_COPY | (row.padding ? 0 : EVP_CIPH_NO_PADDING);
    if (!EVP_CIPHER_meth_set_iv_length(c, row.iv_length) || !EVP_CIPHER_meth_set_flags(c, flags) ||
        !EVP_CIPHER_meth_set_init(c, cipherInit) || !EVP_CIPHER_meth_set_do_cipher(c, cipherDo) ||
        !EVP_CIPHER_meth_set_cleanup(c, cipherCleanup) ||
        !EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(vl_eng_crypter *)) ||
        !EVP_CIPHER_meth_set_set_asn1_params(c, cipherParamToAsn1) ||
        !EVP_CIPHER_meth_set_get_asn1_params(c, cipherAsn1ToParam) || !EVP_CIPHER_meth_set_ctrl(c, cipherCtrl)) {
        EVP_CIPHER_meth_free(c);
        return nullptr;
    }
    return c;
}

// Removes the first `added` aliases, so a failure while adding alias i passes i. One failed
// removal does not stop the rest; it only turns the result to 0.
int removeAliases(int added) {
    int ok = 1;
    for (int i = 0; i < added; ++i)
        if (!OBJ_NAME_remove(kAliases[i].alias, OBJ_NAME_TYPE_CIPHER_METH)) ok = 0;
    return ok;
}

// Reads the NIDs out of the methods themselves, so it has to run before freeCiphers.
int removeAllNames(int added) {
    int ok = 1;
    for (int i = 0; i < added; ++i)
        if (!vl_eng_remove_names(EVP_CIPHER_nid(ciphers[i]), OBJ_NAME_TYPE_CIPHER_METH)) ok = 0;
    return ok;
}

// Covers the whole array, not just `count`, because a failed creation leaves methods behind while
// `count` is still 0; unused entries are null, which OpenSSL's free ignores. Names must be gone
// first, or OpenSSL's name table would point at freed methods.
void freeCiphers() {
    for (EVP_CIPHER *&c : ciphers) {
        EVP_CIPHER_meth_free(c);
        c = nullptr;
    }
    count = 0;
}

// Serves both forms of OpenSSL's engine callback: a null `cipher` asks for the list of NIDs,
// otherwise the method for `nid` is wanted.
int engineCiphers(ENGINE *, const EVP_CIPHER **cipher, const int **nidList, int nid) {
    return vl_eng_select_by_nid(ciphers, nids, count, cipher, nidList, nid, VL_ENG_F_ENGINE_CIPHERS);
}

// Shared end of the failure paths in creation. It returns 0 for the caller to pass on; queueing
// the error and removing names already added are the caller's part.
int fail(ENGINE *e) {
    freeCiphers();
    ENGINE_set_ciphers(e, nullptr);
    return 0;
}

}  // namespace

int vl_eng_create_ciphers(ENGINE *e) {
    if (!ENGINE_set_ciphers(e, engineCiphers)) return 0;
    // Counts methods built, not rows visited, so skipped rows leave no holes: the next usable row
    // takes the next free index.
    int made = 0;
    for (const CipherRow &row : kRows) {
        if (!usable(row)) continue;
        ciphers[made] = buildCipher(row);
        if (ciphers[made] == nullptr) {
            VL_ENG_ERR(VL_ENG_F_CREATE_CIPHERS, ERR_R_MALLOC_FAILURE);
            return fail(e);
        }
        nids[made++] = row.nid;
    }
    for (int i = 0; i < made; ++i) {
        if (!EVP_add_cipher(ciphers[i])) {
            VL_ENG_ERR(VL_ENG_F_CREATE_CIPHERS, ERR_R_MALLOC_FAILURE);
            removeAllNames(i);
            return fail(e);
        }
    }
    for (int i = 0; i < kAliasCount; ++i) {
        if (!OBJ_NAME_add(kAliases[i].alias, OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS, kAliases[i].name)) {
            VL_ENG_ERR(VL_ENG_F_CREATE_CIPHERS, ERR_R_MALLOC_FAILURE);
            removeAliases(i);
            removeAllNames(made);
            return fail(e);
        }
    }
    // Published last, once methods, names and aliases are all in place.
    count = made;
    return 1;
}

// Goes through all the steps even when one fails and reports 0 at the end, so a missing name does
// not leave the methods allocated.
int vl_eng_destroy_ciphers(ENGINE *e) {
    int ok = removeAliases(kAliasCount);
    if (!removeAllNames(count)) ok = 0;
    freeCiphers();
    if (!ENGINE_set_ciphers(e, nullptr)) ok = 0;
    return ok;
}
