/*
 * Keeps the engine's public-key and ASN.1 methods in two tables indexed alike, by position in the
 * NID list. Creation fills both, the ENGINE callbacks answer from them, and freeing empties them.
 * The visible part of the list depends on the running OpenSSL, and every lookup goes through that
 * same limit.
 */
#include "engine/methods.h"

#include <cstddef>

#include "engine/engine.h"
#include "engine/orig/gost_ameth.h"
#include "engine/orig/gost_pmeth.h"

namespace {

// NID_magma_mac must stay last: it is hidden by reporting 6 entries instead of 7. A slot number is
// an index into this list, not into the creation order.
const int kNids[] = {NID_id_GostR3410_2001, NID_id_Gost28147_89_MAC, NID_id_GostR3410_2012_256,
                     NID_id_GostR3410_2012_512, NID_gost_mac_12, NID_kuznyechik_mac, NID_magma_mac};
constexpr std::size_t kNidCount = sizeof(kNids) / sizeof(kNids[0]);

// Order in which init makes the methods.
const int kCreationOrder[] = {NID_id_GostR3410_2001, NID_id_GostR3410_2012_256, NID_id_GostR3410_2012_512,
                              NID_id_Gost28147_89_MAC, NID_gost_mac_12, NID_magma_mac, NID_kuznyechik_mac};

EVP_PKEY_METHOD *pkeyMethods[kNidCount];
EVP_PKEY_ASN1_METHOD *asn1Methods[kNidCount];

int slotOf(int nid) {
    const int *nids;
    int count = vl_eng_pkey_nids(&nids);
    for (int i = 0; i < count; ++i)
        if (nids[i] == nid) return i;
    return -1;
}

// Serves both callbacks. A slot that has not been filled still gives 1, with a null method.
template <typename Method>
int lookup(Method **table, Method **out, const int **nids, int nid) {
    if (out == nullptr) return vl_eng_pkey_nids(nids);
    int slot = slotOf(nid);
    if (slot < 0) {
        *out = nullptr;
        return 0;
    }
    *out = table[slot];
    return 1;
}

}  // namespace

int vl_eng_pkey_nids(const int **nids) {
    if (nids != nullptr) *nids = kNids;
    return vl_eng_has_magma_mac() ? static_cast<int>(kNidCount) : static_cast<int>(kNidCount) - 1;
}

int vl_eng_pkey_meths(ENGINE *, EVP_PKEY_METHOD **pmeth, const int **nids, int nid) {
    return lookup(pkeyMethods, pmeth, nids, nid);
}

int vl_eng_pkey_asn1_meths(ENGINE *, EVP_PKEY_ASN1_METHOD **ameth, const int **nids, int nid) {
    return lookup(asn1Methods, ameth, nids, nid);
}

// Expects empty tables, since it overwrites the slots. Any failure frees everything made so far,
// in both tables.
int vl_eng_create_methods() {
    for (int nid : kCreationOrder) {
        int slot = slotOf(nid);
        if (slot < 0) continue;  // not served by this OpenSSL
        asn1Methods[slot] = vl_eng_new_asn1_method(nid);
        if (asn1Methods[slot] == nullptr) {
            vl_eng_free_methods();
            return 0;
        }
    }
    for (int nid : kCreationOrder) {
        int slot = slotOf(nid);
        if (slot < 0) continue;
        pkeyMethods[slot] = vl_eng_new_pkey_method(nid);
        if (pkeyMethods[slot] == nullptr) {
            vl_eng_free_methods();
            return 0;
        }
    }
    return 1;
}

// Slots are reset to null, so calling this twice or after a partial creation is fine; OpenSSL's
// free functions ignore null.
void vl_eng_free_methods() {
    for (EVP_PKEY_METHOD *&m : pkeyMethods) {
        EVP_PKEY_meth_free(m);
        m = nullptr;
    }
    for (EVP_PKEY_ASN1_METHOD *&m : asn1Methods) {
        EVP_PKEY_asn1_free(m);
        m = nullptr;
    }
}
