/*
 * Builds the EVP_PKEY_METHOD callback tables through which OpenSSL drives GOST signature keys and
 * GOST MAC keys. Each family hangs its own data block on the EVP_PKEY_CTX: init allocates it, the
 * numeric and string controls fill it, parameter and key generation read it, and cleanup frees it.
 * A signature context therefore needs a parameter set, from its key or from a control, before it
 * can generate, and a MAC context needs a key before keygen. Signing, verification, derivation and
 * encryption are only plugged in here; for MACs the work is done by the digest, which receives its
 * key when digesting starts.
 */
#include "engine/orig/gost_pmeth.h"

#include <cctype>
#include <cstring>
#include <new>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "engine/ec.h"
#include "engine/ec_key.h"
#include "engine/err.h"
#include "engine/mac.h"
#include "engine/mac_key.h"
#include "engine/orig/gost_ec_keyx.h"
#include "engine/orig/gost_ec_sign.h"
#include "engine/pmeth.h"
#include "engine/soft/ec_key.h"

namespace {

// The loop stops at the first terminator, so the last comparison is true only if both strings end
// together: "xa" equals "XA", but "X" against "XA" ends up comparing the terminator with 'A' and
// fails. The casts matter because tolower is undefined for negative char values.
bool equalsIgnoringCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// OpenSSL's own name lookups leave entries for unknown names; ours are quiet.
int quietTxt2nid(const char *text) {
    // The mark limits the clean-up to entries added by this lookup; errors queued earlier by the
    // caller survive the pop.
    ERR_set_mark();
    int nid = OBJ_txt2nid(text);
    ERR_pop_to_mark();
    return nid;
}

// NID_undef is excluded by hand because OpenSSL has a real object for it, so OBJ_nid2obj alone
// would accept it.
bool knownNid(int nid) {
    ERR_set_mark();
    bool known = nid != NID_undef && OBJ_nid2obj(nid) != nullptr;
    ERR_pop_to_mark();
    return known;
}

// ----- signature algorithms: context data -----

vl_eng_pmeth_data *dataOf(EVP_PKEY_CTX *ctx) { return static_cast<vl_eng_pmeth_data *>(EVP_PKEY_CTX_get_data(ctx)); }

// Zeroed memory gives the starting state: no parameter set (NID_undef is 0), no digest, no UKM,
// peer key not used. If the context already has a key, the parameter set is read from the curve
// name of its group; a context made only for generation has no key and waits for a control to set
// it.
int gostInit(EVP_PKEY_CTX *ctx) {
    auto *data = static_cast<vl_eng_pmeth_data *>(OPENSSL_zalloc(sizeof(vl_eng_pmeth_data)));
    if (data == nullptr) return 0;
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (pkey != nullptr && EVP_PKEY_get0(pkey) != nullptr) {
        const EC_KEY *ec = vl_eng_pkey_get0_ec(pkey);
        const EC_GROUP *group = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
        // A key without a group has no parameter set to inherit, so init fails here, before the
        // block is attached to the context, and has to free it itself.
        if (group == nullptr) {
            OPENSSL_free(data);
            return 0;
        }
        data->sign_param_nid = EC_GROUP_get_curve_name(group);
    }
    EVP_PKEY_CTX_set_data(ctx, data);
    return 1;
}

// The null check comes first because shared_ukm is read through the pointer. Clearing the
// context's pointer at the end makes a repeated cleanup return early instead of freeing twice. The
// 8 is the size allocated by the SET_IV control.
void gostCleanup(EVP_PKEY_CTX *ctx) {
    vl_eng_pmeth_data *data = dataOf(ctx);
    if (data == nullptr) return;
    OPENSSL_clear_free(data->shared_ukm, 8);
    OPENSSL_free(data);
    EVP_PKEY_CTX_set_data(ctx, nullptr);
}

// Every copyable method needs this, or OpenSSL cannot duplicate contexts
// (as EVP_DigestSignFinal and EVP_DigestVerifyFinal do).
int gostCopy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src) {
    // Running init gives the copy a block of its own, so each context's cleanup frees separate
    // memory. The values init read from the destination's key are then replaced by the source's,
    // which may have been changed by controls.
    if (!gostInit(dst)) return 0;
    const auto *from = static_cast<const vl_eng_pmeth_data *>(EVP_PKEY_CTX_get_data(src));
    vl_eng_pmeth_data *to = dataOf(dst);
    if (from != nullptr) {
        to->sign_param_nid = from->sign_param_nid;
        to->md = from->md;
        to->peer_key_used = from->peer_key_used;
    }
    to->shared_ukm = nullptr;  // the UKM is not carried over
    return 1;
}

// With no key the answer is NID_undef, which digestSuitsKey matches with no digest, so a digest
// cannot be chosen on a context without a key.
int keyTypeOf(EVP_PKEY_CTX *ctx) {
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    return pkey != nullptr ? EVP_PKEY_get_base_id(pkey) : NID_undef;
}

// Ties each digest to the key algorithms it may sign for. The 2012 digests must match the key's
// size exactly, so the 256-bit digest with a 512-bit key is refused, while the 94 digest serves
// both older key types.
bool digestSuitsKey(int mdType, int keyType) {
    switch (mdType) {
    case NID_id_GostR3411_2012_512: return keyType == NID_id_GostR3410_2012_512;
    case NID_id_GostR3411_2012_256: return keyType == NID_id_GostR3410_2012_256;
    case NID_id_GostR3411_94: return keyType == NID_id_GostR3410_2001 || keyType == NID_id_GostR3410_94;
    default: return false;
    }
}

// Tests only that OpenSSL knows the nid. Whether the set belongs to the algorithm is decided by
// the callers' side: gostCtrlStr checks its lists before coming here, and paramgen2012 sorts the
// set into an algorithm afterwards.
int setParamset(vl_eng_pmeth_data *data, int nid) {
    if (!knownNid(nid)) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_CTRL, GOST_R_UNSUPPORTED_PARAMETER_SET);
        return 0;
    }
    data->sign_param_nid = nid;
    return 1;
}

// Numeric controls return 1 for success, 0 for a refused value and -2 for a command that is not
// supported, the value OpenSSL itself uses for that case.
int gostCtrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
    vl_eng_pmeth_data *data = dataOf(ctx);
    if (data == nullptr) return 0;
    switch (type) {
    case EVP_PKEY_CTRL_MD: {
        const auto *md = static_cast<const EVP_MD *>(p2);
        if (md == nullptr || !digestSuitsKey(EVP_MD_get_type(md), keyTypeOf(ctx))) {
            VL_GOST_ERR(GOST_F_PKEY_GOST_CTRL, GOST_R_INVALID_DIGEST_TYPE);
            return 0;
        }
        // Only the pointer is kept. The context does not own the digest method, so gostCleanup
        // leaves it alone.
        data->md = md;
        return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
        if (p2 == nullptr) return 0;
        *static_cast<const EVP_MD **>(p2) = data->md;
        return 1;
    // EVP_PKEY_derive_set_peer calls this with p1 0 before it stores the peer key and with 1
    // afterwards, and both simply pass. 2 asks whether derivation used the peer key, so 0 there
    // means "no" rather than an error, and 3 records that it did.
    case EVP_PKEY_CTRL_PEER_KEY:
        if (p1 == 0 || p1 == 1) return 1;
        if (p1 == 2) return data->peer_key_used;
        if (p1 == 3) {
            data->peer_key_used = 1;
            return 1;
        }
        VL_GOST_ERR(GOST_F_PKEY_GOST_CTRL, GOST_R_CTRL_CALL_FAILED);
        return -2;
    // The IV command carries the 8-byte UKM for key agreement. The buffer is allocated on the
    // first call and overwritten on later ones, so setting the UKM twice does not leak; any other
    // length is refused before the stored value is touched.
    case EVP_PKEY_CTRL_SET_IV:
        if (p1 != 8 || p2 == nullptr) {
            VL_GOST_ERR(GOST_F_PKEY_GOST_CTRL, ERR_R_PASSED_INVALID_ARGUMENT);
            return 0;
        }
        if (data->shared_ukm == nullptr) {
            data->shared_ukm = static_cast<unsigned char *>(OPENSSL_malloc(8));
            if (data->shared_ukm == nullptr) {
                VL_GOST_ERR(GOST_F_PKEY_GOST_CTRL, ERR_R_MALLOC_FAILURE);
                return 0;
            }
        }
        std::memcpy(data->shared_ukm, p2, 8);
        return 1;
    // Nothing has to be prepared for these, but they must answer 1: falling to the default would
    // report them as unsupported and stop the operation that asked.
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
    case EVP_PKEY_CTRL_DIGESTINIT:
    case EVP_PKEY_CTRL_CMS_ENCRYPT:
    case EVP_PKEY_CTRL_CMS_DECRYPT:
    case EVP_PKEY_CTRL_CMS_SIGN: return 1;
    case kVlEngSetParamsetCmd: return setParamset(data, p1);
    default: VL_GOST_ERR(GOST_F_PKEY_GOST_CTRL, GOST_R_CTRL_CALL_FAILED); return -2;
    }
}

// One short name for a parameter set. The tables below end with a null letter, which is what stops
// the search in gostCtrlStr.
struct Letter {
    const char *letter;
    int nid;
};

const Letter kLetters2001[] = {{"A", NID_id_GostR3410_2001_CryptoPro_A_ParamSet},
                               {"B", NID_id_GostR3410_2001_CryptoPro_B_ParamSet},
                               {"C", NID_id_GostR3410_2001_CryptoPro_C_ParamSet},
                               {"XA", NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet},
                               {"XB", NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet},
                               {nullptr, 0}};
const Letter kLetters2012_256[] = {{"A", NID_id_tc26_gost_3410_2012_256_paramSetA},
                                   {"B", NID_id_tc26_gost_3410_2012_256_paramSetB},
                                   {"C", NID_id_tc26_gost_3410_2012_256_paramSetC},
                                   {"D", NID_id_tc26_gost_3410_2012_256_paramSetD},
                                   {nullptr, 0}};
const Letter kLetters2012_512[] = {{"A", NID_id_tc26_gost_3410_2012_512_paramSetA},
                                   {"B", NID_id_tc26_gost_3410_2012_512_paramSetB},
                                   {"C", NID_id_tc26_gost_3410_2012_512_paramSetC},
                                   {nullptr, 0}};

// The string callback is not told which algorithm it serves, so the nid is compiled in. The same
// text can then mean different sets: "a" selects CryptoPro A for a 2001 key and the tc26 256-bit
// set A for a 2012 256-bit key.
template <int KeyNid>
int gostCtrlStr(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
    if (type == nullptr || std::strcmp(type, "paramset") != 0) return -2;
    if (value == nullptr) return 0;
    const Letter *letters = KeyNid == NID_id_GostR3410_2001       ? kLetters2001
                            : KeyNid == NID_id_GostR3410_2012_256 ? kLetters2012_256
                                                                  : kLetters2012_512;
    int nid = NID_undef;
    // Letters are tried before OpenSSL's names because they can collide: "C" is also the short
    // name of countryName. A letter match needs no list check, as each table holds sets of its own
    // algorithm only.
    for (const Letter *l = letters; l->letter != nullptr; ++l)
        if (equalsIgnoringCase(value, l->letter)) nid = l->nid;
    if (nid == NID_undef) {
        nid = quietTxt2nid(value);
        if (nid == NID_undef) return 0;
        bool allowed;
        int func;
        if (KeyNid == NID_id_GostR3410_2001) {
            allowed = vl_eng_paramset_in(vl_eng_paramsets_2001(), nid);
            func = GOST_F_PKEY_GOST_EC_CTRL_STR_2001;
        } else if (KeyNid == NID_id_GostR3410_2012_256) {
            // A 2012 256-bit key may also use the older 2001 sets by their full names;
            // paramgen2012 likewise turns those sets into 2012 256-bit keys.
            allowed = vl_eng_paramset_in(vl_eng_paramsets_2012_256(), nid) ||
                      vl_eng_paramset_in(vl_eng_paramsets_2001(), nid);
            func = GOST_F_PKEY_GOST_EC_CTRL_STR_2012_256;
        } else {
            allowed = vl_eng_paramset_in(vl_eng_paramsets_2012_512(), nid);
            func = GOST_F_PKEY_GOST_EC_CTRL_STR_2012_512;
        }
        if (!allowed) {
            VL_GOST_ERR(func, GOST_R_INVALID_PARAMSET);
            return 0;
        }
    }
    vl_eng_pmeth_data *data = dataOf(ctx);
    return data != nullptr && setParamset(data, nid);
}

// EVP_PKEY_assign takes ownership only when it succeeds. After a failure the key still belongs to
// this function and must be freed here.
int assignNewKey(EVP_PKEY *pkey, int alg, int paramset) {
    EC_KEY *key = vl_eng_new_soft_ec_key(alg, paramset);
    if (key == nullptr) return 0;
    if (!EVP_PKEY_assign(pkey, alg, key)) {
        EC_KEY_free(key);
        return 0;
    }
    return 1;
}

int paramgen2001(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
    vl_eng_pmeth_data *data = dataOf(ctx);
    if (data == nullptr || data->sign_param_nid == NID_undef) {
        VL_GOST_ERR(GOST_F_PKEY_GOST01_PARAMGEN, GOST_R_NO_PARAMETERS_SET);
        return 0;
    }
    return assignNewKey(pkey, NID_id_GostR3410_2001, data->sign_param_nid);
}

// The key algorithm follows from the parameter set, not from the method that owns the context. A
// CryptoPro set or a tc26 256-bit set gives a 2012 256-bit key, a tc26 512-bit set gives a 512-bit
// key, and a set in none of the lists fails.
int paramgen2012(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
    vl_eng_pmeth_data *data = dataOf(ctx);
    if (data == nullptr || data->sign_param_nid == NID_undef) {
        VL_GOST_ERR(GOST_F_PKEY_GOST12_PARAMGEN, GOST_R_NO_PARAMETERS_SET);
        return 0;
    }
    int paramset = data->sign_param_nid;
    int alg;
    if (vl_eng_paramset_in(vl_eng_paramsets_2001(), paramset) ||
        vl_eng_paramset_in(vl_eng_paramsets_2012_256(), paramset))
        alg = NID_id_GostR3410_2012_256;
    else if (vl_eng_paramset_in(vl_eng_paramsets_2012_512(), paramset))
        alg = NID_id_GostR3410_2012_512;
    else
        return 0;
    return assignNewKey(pkey, alg, paramset);
}

int generateInto(EVP_PKEY *pkey) {
    vl_eng_ec_key *object = vl_eng_pkey_get0_ec_key(pkey);
    return object != nullptr && object->generate();
}

// Parameter generation must come first, since it assigns the key object that generateInto then
// looks up and fills. The && skips generation when no key was assigned.
int keygen2001(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) { return paramgen2001(ctx, pkey) && generateInto(pkey); }
int keygen2012(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) { return paramgen2012(ctx, pkey) && generateInto(pkey); }
int paramgenInit(EVP_PKEY_CTX *) { return 1; }

EVP_PKEY_METHOD *newSignatureMethod(int nid) {
    EVP_PKEY_METHOD *pmeth = EVP_PKEY_meth_new(nid, 0);
    if (pmeth == nullptr) return nullptr;
    EVP_PKEY_meth_set_init(pmeth, gostInit);
    EVP_PKEY_meth_set_copy(pmeth, gostCopy);
    EVP_PKEY_meth_set_cleanup(pmeth, gostCleanup);
    // A null init callback means that OpenSSL has no extra step to run before the operation; the
    // state was already created by gostInit.
    EVP_PKEY_meth_set_sign(pmeth, nullptr, vl_eng_sign);
    EVP_PKEY_meth_set_verify(pmeth, nullptr, vl_eng_verify);
    EVP_PKEY_meth_set_derive(pmeth, nullptr, vl_eng_derive);
    EVP_PKEY_meth_set_encrypt(pmeth, vl_eng_gost_encrypt_init, vl_eng_gost_encrypt);
    EVP_PKEY_meth_set_decrypt(pmeth, nullptr, vl_eng_decrypt);
    // Only the string control, parameter generation and key generation differ between algorithms.
    // The default branch serves the 2012 512-bit nid, the one other value vl_eng_new_pkey_method
    // passes.
    switch (nid) {
    case NID_id_GostR3410_2001:
        EVP_PKEY_meth_set_ctrl(pmeth, gostCtrl, gostCtrlStr<NID_id_GostR3410_2001>);
        EVP_PKEY_meth_set_paramgen(pmeth, paramgenInit, paramgen2001);
        EVP_PKEY_meth_set_keygen(pmeth, nullptr, keygen2001);
        break;
    case NID_id_GostR3410_2012_256:
        EVP_PKEY_meth_set_ctrl(pmeth, gostCtrl, gostCtrlStr<NID_id_GostR3410_2012_256>);
        EVP_PKEY_meth_set_paramgen(pmeth, paramgenInit, paramgen2012);
        EVP_PKEY_meth_set_keygen(pmeth, nullptr, keygen2012);
        break;
    default:
        EVP_PKEY_meth_set_ctrl(pmeth, gostCtrl, gostCtrlStr<NID_id_GostR3410_2012_512>);
        EVP_PKEY_meth_set_paramgen(pmeth, paramgenInit, paramgen2012);
        EVP_PKEY_meth_set_keygen(pmeth, nullptr, keygen2012);
        break;
    }
    return pmeth;
}

// ----- MAC algorithms -----

struct MacCtxData {
    // Records that `key` holds real bytes. A separate flag is needed because zeroed memory cannot
    // be told apart from a key by its content.
    int key_set;
    int mac_param_nid;  // 0: the MAC algorithm's own
    const EVP_MD *md;
    unsigned char key[32];
};

MacCtxData *macDataOf(EVP_PKEY_CTX *ctx) { return static_cast<MacCtxData *>(EVP_PKEY_CTX_get_data(ctx)); }

// The cast is valid only for MAC keys, so the key's type is checked first. Null covers a context
// without a key, a key of another type and a MAC key object not yet filled in.
const vl_eng_mac_key *macKeyOf(EVP_PKEY_CTX *ctx) {
    EVP_PKEY *pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    if (pkey == nullptr || vl_eng_mac_info_of(EVP_PKEY_get_base_id(pkey)) == nullptr) return nullptr;
    return static_cast<const vl_eng_mac_key *>(EVP_PKEY_get0(pkey));
}

// A context opened on an existing MAC key takes over that key's parameter set. One opened for
// keygen has no key and stays at 0 until a control changes it.
int macInit(EVP_PKEY_CTX *ctx) {
    auto *data = static_cast<MacCtxData *>(OPENSSL_zalloc(sizeof(MacCtxData)));
    if (data == nullptr) {
        VL_GOST_ERR(GOST_F_PKEY_GOST_MAC_INIT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (const vl_eng_mac_key *key = macKeyOf(ctx)) data->mac_param_nid = key->mac_param_nid;
    EVP_PKEY_CTX_set_data(ctx, data);
    return 1;
}

// The context holds a MAC key: cleanse it before it goes.
void macCleanup(EVP_PKEY_CTX *ctx) {
    OPENSSL_clear_free(macDataOf(ctx), sizeof(MacCtxData));
    EVP_PKEY_CTX_set_data(ctx, nullptr);
}

int macCopy(EVP_PKEY_CTX *dst, const EVP_PKEY_CTX *src) {
    if (!macInit(dst)) return 0;
    const auto *from = static_cast<const MacCtxData *>(EVP_PKEY_CTX_get_data(src));
    // Copying the whole struct is enough: the key bytes are held inline and the digest pointer is
    // not owned, so each context cleanses its own copy.
    if (from != nullptr) *macDataOf(dst) = *from;
    return 1;
}

// MacNid matters only for the parameter set command, which two of the MACs accept; the other
// commands behave the same in each instance.
template <int MacNid>
int macCtrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
    MacCtxData *data = macDataOf(ctx);
    if (data == nullptr) return 0;
    switch (type) {
    case EVP_PKEY_CTRL_MD: {
        const auto *md = static_cast<const EVP_MD *>(p2);
        if (md == nullptr || vl_eng_mac_info_of(EVP_MD_get_type(md)) == nullptr) {
            VL_GOST_ERR(GOST_F_PKEY_MAC_CTRL, GOST_R_INVALID_DIGEST_TYPE);
            return 0;
        }
        data->md = md;
        return 1;
    }
    case EVP_PKEY_CTRL_SET_MAC_KEY:
        if (p1 != 32 || p2 == nullptr) {
            VL_GOST_ERR(GOST_F_PKEY_MAC_CTRL, GOST_R_INVALID_MAC_KEY_LENGTH);
            return 0;
        }
        std::memcpy(data->key, p2, 32);
        data->key_set = 1;
        return 1;
    // Hands the key to the digest that will compute the MAC. A key set on this context wins over
    // the one in the EVP_PKEY. The length argument tells the digest what it gets: 32 with raw key
    // bytes, or 0 with a vl_eng_mac_key object, which also carries the parameter set.
    case EVP_PKEY_CTRL_DIGESTINIT: {
        auto *mdctx = static_cast<EVP_MD_CTX *>(p2);
        const EVP_MD *md = mdctx != nullptr ? EVP_MD_CTX_get0_md(mdctx) : nullptr;
        auto mdCtrl = md != nullptr ? EVP_MD_meth_get_ctrl(md) : nullptr;
        if (mdCtrl == nullptr) {
            VL_GOST_ERR(GOST_F_PKEY_MAC_CTRL, GOST_R_INVALID_DIGEST_TYPE);
            return 0;
        }
        if (data->key_set) return mdCtrl(mdctx, kVlEngMacSetKeyCmd, 32, data->key);
        const vl_eng_mac_key *key = macKeyOf(ctx);
        if (key == nullptr) {
            VL_GOST_ERR(GOST_F_PKEY_MAC_CTRL, GOST_R_MAC_KEY_NOT_SET);
            return 0;
        }
        return mdCtrl(mdctx, kVlEngMacSetKeyCmd, 0, const_cast<vl_eng_mac_key *>(key));
    }
    case EVP_PKEY_CTRL_GET_MD:
        if (p2 == nullptr) return 0;
        *static_cast<const EVP_MD **>(p2) = data->md;
        return 1;
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN: return 1;
    // Here p2 points to an int holding the nid, unlike gostCtrl, which takes the nid in p1.
    case kVlEngSetParamsetCmd:
        if (MacNid != NID_id_Gost28147_89_MAC && MacNid != NID_gost_mac_12) return -2;
        if (p2 == nullptr) return 0;
        data->mac_param_nid = *static_cast<const int *>(p2);
        return 1;
    default: return -2;
    }
}

int setMacKeyFrom(MacCtxData *data, const unsigned char *key, long len) {
    if (len != 32) {
        VL_GOST_ERR(GOST_F_PKEY_MAC_CTRL_STR, GOST_R_INVALID_MAC_KEY_LENGTH);
        return 0;
    }
    std::memcpy(data->key, key, 32);
    data->key_set = 1;
    return 1;
}

// The "key" form takes the characters themselves as the key, so exactly 32 are needed, and a key
// containing a zero byte has to come as "hexkey", where 64 hex digits give the 32 bytes.
template <int MacNid>
int macCtrlStr(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
    MacCtxData *data = macDataOf(ctx);
    if (data == nullptr || type == nullptr) return 0;
    if (value == nullptr) return 0;
    if (std::strcmp(type, "key") == 0)
        return setMacKeyFrom(data, reinterpret_cast<const unsigned char *>(value),
                             static_cast<long>(std::strlen(value)));
    if (std::strcmp(type, "hexkey") == 0) {
        long len = 0;
        ERR_set_mark();
        unsigned char *key = OPENSSL_hexstr2buf(value, &len);
        ERR_pop_to_mark();
        if (key == nullptr) return 0;
        int ok = setMacKeyFrom(data, key, len);
        // The decoded buffer is a second copy of the key, so it is cleansed whether or not the
        // length was accepted.
        OPENSSL_clear_free(key, static_cast<std::size_t>(len));
        return ok;
    }
    if ((MacNid == NID_id_Gost28147_89_MAC || MacNid == NID_gost_mac_12) && std::strcmp(type, "paramset") == 0) {
        int nid = quietTxt2nid(value);
        if (nid == NID_undef) {
            VL_GOST_ERR(GOST_F_PKEY_GOST89_MAC_CTRL_STR, GOST_R_INVALID_MAC_PARAMS);
            return 0;
        }
        data->mac_param_nid = nid;
        return 1;
    }
    return -2;
}

// Packs the context's key and parameter set into a new key object of type MacNid. Contexts opened
// on that key later read both back through macKeyOf. The object belongs to pkey once assigned;
// before that, a failure must cleanse it here because it already holds the key.
template <int MacNid>
int macKeygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
    MacCtxData *data = macDataOf(ctx);
    if (data == nullptr || !data->key_set) {
        VL_GOST_ERR(GOST_F_PKEY_MAC_KEYGEN, GOST_R_MAC_KEY_NOT_SET);
        return 0;
    }
    auto *key = static_cast<vl_eng_mac_key *>(OPENSSL_zalloc(sizeof(vl_eng_mac_key)));
    if (key == nullptr) {
        VL_GOST_ERR(GOST_F_PKEY_MAC_KEYGEN, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    key->mac_param_nid = data->mac_param_nid;
    std::memcpy(key->key, data->key, 32);
    if (!EVP_PKEY_assign(pkey, MacNid, key)) {
        OPENSSL_clear_free(key, sizeof(vl_eng_mac_key));
        return 0;
    }
    return 1;
}

// Existing data is kept, since a fresh init would lose a key or parameter set given earlier.
int macSignctxInit(EVP_PKEY_CTX *ctx, EVP_MD_CTX *) { return macDataOf(ctx) != nullptr ? 1 : macInit(ctx); }

// Follows OpenSSL's two-call pattern: a null sig only reports the size, and the second call writes
// the MAC. For a digest size of 8, a *siglen of 4 fails and leaves both the buffer and *siglen
// unchanged.
int macSignctx(EVP_PKEY_CTX *, unsigned char *sig, size_t *siglen, EVP_MD_CTX *mctx) {
    const EVP_MD *md = mctx != nullptr ? EVP_MD_CTX_get0_md(mctx) : nullptr;
    if (md == nullptr || siglen == nullptr) return 0;
    std::size_t size = static_cast<std::size_t>(EVP_MD_get_size(md));
    if (sig == nullptr) {
        *siglen = size;
        return 1;
    }
    // Checked before anything is written into the caller's buffer.
    if (*siglen < size) {
        VL_GOST_ERR(GOST_F_GOST_MAC_FINAL, GOST_R_INVALID_MAC_SIZE);
        return 0;
    }
    *siglen = size;
    // EVP_DigestFinal_ex reports its length as an unsigned int, so it cannot write through the
    // size_t pointer; the caller's length was already set from the digest size.
    unsigned int written = 0;
    return EVP_DigestFinal_ex(mctx, sig, &written);
}

// Offers signctx and no plain sign or verify, because a MAC is taken from a running digest context
// rather than from a finished hash.
template <int MacNid>
EVP_PKEY_METHOD *newMacMethod() {
    EVP_PKEY_METHOD *pmeth = EVP_PKEY_meth_new(MacNid, 0);
    if (pmeth == nullptr) return nullptr;
    EVP_PKEY_meth_set_init(pmeth, macInit);
    EVP_PKEY_meth_set_copy(pmeth, macCopy);
    EVP_PKEY_meth_set_cleanup(pmeth, macCleanup);
    EVP_PKEY_meth_set_ctrl(pmeth, macCtrl<MacNid>, macCtrlStr<MacNid>);
    EVP_PKEY_meth_set_signctx(pmeth, macSignctxInit, macSignctx);
    EVP_PKEY_meth_set_keygen(pmeth, nullptr, macKeygen<MacNid>);
    return pmeth;
}

}  // namespace

// Each MAC nid needs its own case because the template argument must be a compile-time constant.
// The caller owns the returned method.
EVP_PKEY_METHOD *vl_eng_new_pkey_method(int nid) {
    switch (nid) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512: return newSignatureMethod(nid);
    case NID_id_Gost28147_89_MAC: return newMacMethod<NID_id_Gost28147_89_MAC>();
    case NID_gost_mac_12: return newMacMethod<NID_gost_mac_12>();
    case NID_kuznyechik_mac: return newMacMethod<NID_kuznyechik_mac>();
    case NID_magma_mac: return newMacMethod<NID_magma_mac>();
    default: return nullptr;
    }
}
