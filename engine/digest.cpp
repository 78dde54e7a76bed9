/*
 * Builds OpenSSL EVP_MD methods from a table of rows, leaving out rows the running OpenSSL is too
 * old for, and offers them through the engine's digests callback and by name. Plain digests keep
 * one pointer to a digester object in the context's data, which init creates, update and final
 * use, copy clones and cleanup deletes. MAC rows take the vl_eng_mac_ callbacks instead. The built
 * methods live in static arrays shared by creation, lookup and teardown, so creation must finish
 * before lookups find anything, and teardown must come after the last use of a method.
 */
#include "engine/digest.h"

#include <openssl/objects.h>

#include "engine/digester.h"
#include "engine/err.h"
#include "engine/mac.h"
#include "engine/soft/digester.h"
#include "engine/util/nid_table.h"

namespace {

// Selects the callbacks and the context data size that buildDigest installs.
enum class Kind { Digest, Mac };

struct DigestRow {
    unsigned long min_version;  // lowest OpenSSL version number that has the NID
    // With 0x10101007 and true, the first accepted version is 0x10101008; with 0x10100001 and
    // false, 0x10100001 itself is accepted.
    bool strictly_above;        // the version must exceed min_version
    int nid;
    int result_size;
    int block_size;
    Kind kind;
    const char *micalg;  // S/MIME algorithm name, or nullptr when there is no control
};

// In registration order.
const DigestRow kRows[] = {
    {0x10000001UL, false, NID_id_GostR3411_94, 32, 32, Kind::Digest, nullptr},
    {0x10100001UL, false, NID_id_GostR3411_2012_256, 32, 64, Kind::Digest, "gostr3411-2012-256"},
    {0x10100001UL, false, NID_id_GostR3411_2012_512, 64, 64, Kind::Digest, "gostr3411-2012-512"},
    {0x10000001UL, false, NID_id_Gost28147_89_MAC, 4, 8, Kind::Mac, nullptr},
    {0x10100000UL, true, NID_gost_mac_12, 4, 8, Kind::Mac, nullptr},
    {0x10100000UL, true, NID_kuznyechik_mac, 16, 16, Kind::Mac, nullptr},
    {0x10101007UL, true, NID_magma_mac, 8, 8, Kind::Mac, nullptr},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// nids[i] and digests[i] describe the same method. Skipped rows leave no gap, so the first `count`
// entries are the usable ones.
int nids[kRowCount];
EVP_MD *digests[kRowCount];
// Stays 0 until creation has fully succeeded, so the callback does not offer a half-built set.
int count = 0;

bool usable(const DigestRow &row) {
    unsigned long v = OpenSSL_version_num();
    return row.strictly_above ? v > row.min_version : v >= row.min_version;
}

const DigestRow *rowOf(int nid) {
    for (const DigestRow &row : kRows)
        if (row.nid == nid) return &row;
    return nullptr;
}

struct DigestData {
    vl_eng_digester *digester;  // null: empty
};

DigestData *dataOf(const EVP_MD_CTX *ctx) { return static_cast<DigestData *>(EVP_MD_CTX_md_data(ctx)); }

// A context may be initialised again without a cleanup in between, so the previous digester is
// deleted first. OpenSSL hands out the data zeroed, which makes that delete harmless the first
// time. If no new digester can be made the pointer is null, and update and final then refuse the
// context.
int digestInit(EVP_MD_CTX *ctx) {
    DigestData *data = dataOf(ctx);
    if (data == nullptr) {
        VL_ENG_ERR(VL_ENG_F_DIGEST_INIT, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    delete data->digester;
    data->digester = vl_eng_new_soft_digester(EVP_MD_CTX_get_type(ctx));
    return data->digester != nullptr;
}

// Update fails on a context without a running digest (never initialised, or
// already finished) instead of silently hashing nothing.
int digestUpdate(EVP_MD_CTX *ctx, const void *in, size_t len) {
    DigestData *data = dataOf(ctx);
    if (data == nullptr || data->digester == nullptr) {
        VL_ENG_ERR(VL_ENG_F_DIGEST_UPDATE, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    if (in == nullptr && len != 0) {
        VL_ENG_ERR(VL_ENG_F_DIGEST_UPDATE, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    return data->digester->update(in, len);
}

int digestFinal(EVP_MD_CTX *ctx, unsigned char *out) {
    DigestData *data = dataOf(ctx);
    if (data == nullptr || data->digester == nullptr) {
        VL_ENG_ERR(VL_ENG_F_DIGEST_FINAL, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    // The length is the method's result size from the table, for example 32 for GOST R 34.11-94;
    // `out` must have room for it.
    return data->digester->final(out, static_cast<size_t>(EVP_MD_CTX_get_size(ctx)));
}

int digestCopy(EVP_MD_CTX *to, const EVP_MD_CTX *from) {
    DigestData *src = dataOf(from);
    DigestData *dst = dataOf(to);
    // A source without context data has nothing to clone, so the copy succeeds as it is.
    if (src == nullptr) return 1;
    if (dst == nullptr) {
        VL_ENG_ERR(VL_ENG_F_DIGEST_COPY, VL_ENG_R_WRONG_CONTEXT);
        return 0;
    }
    // The destination holds a shallow copy of the source's pointer: never free it.
    dst->digester = nullptr;
    // Copying a context that holds no digester gives another empty one, not an error.
    if (src->digester == nullptr) return 1;
    dst->digester = src->digester->clone();
    return dst->digester != nullptr;
}

int digestCleanup(EVP_MD_CTX *ctx) {
    DigestData *data = dataOf(ctx);
    if (data != nullptr) {
        delete data->digester;
        // Cleared so that a second cleanup or a later init does not delete the same object twice.
        data->digester = nullptr;
    }
    return 1;
}

// Answers the S/MIME algorithm name query with a fresh string that the caller must release with
// OPENSSL_free. Other commands, and a null p2, push an error entry and return -1.
int digestCtrl(EVP_MD_CTX *ctx, int cmd, int, void *p2) {
    const DigestRow *row = rowOf(EVP_MD_CTX_get_type(ctx));
    if (cmd == EVP_MD_CTRL_MICALG && row != nullptr && row->micalg != nullptr && p2 != nullptr) {
        char *name = OPENSSL_strdup(row->micalg);
        if (name == nullptr) {
            VL_ENG_ERR(VL_ENG_F_GET1_MICALG_STRING, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        *static_cast<char **>(p2) = name;
        return 1;
    }
    VL_ENG_ERR(VL_ENG_F_DIGEST_CTRL, VL_ENG_R_NOT_IN_STANDALONE_MODE);
    return -1;
}

// Returns a complete method or nullptr. The chain stops at the first setter that fails, and the
// partly filled method is then freed here.
EVP_MD *buildDigest(const DigestRow &row) {
    EVP_MD *md = EVP_MD_meth_new(row.nid, NID_undef);
    if (md == nullptr) return nullptr;
    bool mac = row.kind == Kind::Mac;
    // The data size tells OpenSSL how much to allocate for each context: one pointer for a digest,
    // or whatever vl_eng_mac_ctx_size() reports for a MAC. It must match the callbacks chosen
    // below, since they cast that memory to their own type.
    bool ok = EVP_MD_meth_set_result_size(md, row.result_size) &&
              EVP_MD_meth_set_input_blocksize(md, row.block_size) &&
              EVP_MD_meth_set_app_datasize(md, static_cast<int>(mac ? vl_eng_mac_ctx_size() : sizeof(DigestData))) &&
              EVP_MD_meth_set_flags(md, 0) && EVP_MD_meth_set_init(md, mac ? vl_eng_mac_init : digestInit) &&
              EVP_MD_meth_set_update(md, mac ? vl_eng_mac_update : digestUpdate) &&
              EVP_MD_meth_set_final(md, mac ? vl_eng_mac_final : digestFinal) &&
              EVP_MD_meth_set_copy(md, mac ? vl_eng_mac_copy : digestCopy) &&
              EVP_MD_meth_set_cleanup(md, mac ? vl_eng_mac_cleanup : digestCleanup);
    if (ok && mac) ok = EVP_MD_meth_set_ctrl(md, vl_eng_mac_ctrl);
    // No MAC row in the table has a micalg name; one that did would lose its MAC control function
    // here.
    if (ok && row.micalg != nullptr) ok = EVP_MD_meth_set_ctrl(md, digestCtrl);
    if (!ok) {
        EVP_MD_meth_free(md);
        return nullptr;
    }
    return md;
}

// `added` is the number of methods whose names were registered, which may be less than the number
// built: if three are built and the third fails to register, freeAll(2) removes two sets of names
// and frees three methods. Names go first because the NID is read from the live method. Unused
// slots are null, which EVP_MD_meth_free accepts.
void freeAll(int added) {
    for (int i = 0; i < added; ++i) vl_eng_remove_names(EVP_MD_get_type(digests[i]), OBJ_NAME_TYPE_MD_METH);
    for (EVP_MD *&md : digests) {
        EVP_MD_meth_free(md);
        md = nullptr;
    }
    count = 0;
}

// OpenSSL calls this with a null `digest` to ask for the NID list, and otherwise to fetch the
// method for one NID.
int engineDigests(ENGINE *, const EVP_MD **digest, const int **nidList, int nid) {
    return vl_eng_select_by_nid(digests, nids, count, digest, nidList, nid, VL_ENG_F_ENGINE_DIGESTS);
}

}  // namespace

// Works in two passes, building every usable method before registering any name, so a failed build
// has no names to take back.
int vl_eng_create_digests(ENGINE *e) {
    if (!ENGINE_set_digests(e, engineDigests)) return 0;
    int made = 0;
    for (const DigestRow &row : kRows) {
        if (!usable(row)) continue;
        digests[made] = buildDigest(row);
        if (digests[made] == nullptr) {
            VL_ENG_ERR(VL_ENG_F_CREATE_DIGESTS, ERR_R_MALLOC_FAILURE);
            freeAll(0);
            ENGINE_set_digests(e, nullptr);
            return 0;
        }
        nids[made++] = row.nid;
    }
    for (int i = 0; i < made; ++i) {
        if (!EVP_add_digest(digests[i])) {
            VL_ENG_ERR(VL_ENG_F_CREATE_DIGESTS, ERR_R_MALLOC_FAILURE);
            // Method i itself was not registered, so only the i before it have names to remove.
            freeAll(i);
            ENGINE_set_digests(e, nullptr);
            return 0;
        }
    }
    count = made;
    return 1;
}

int vl_eng_destroy_digests(ENGINE *e) {
    freeAll(count);
    return ENGINE_set_digests(e, nullptr);
}
