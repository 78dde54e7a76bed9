// What the engine's method tables by NID (ciphers, digests) share: the
// ENGINE callback that lists and selects them, and removing their names
// from OpenSSL's name table.
#pragma once

#include "engine/err.h"

// With no method pointer: the NID list and its length. Otherwise 1 and the
// method of a listed NID, or null, an error entry under `func` and 0.
template <typename Method>
int vl_eng_select_by_nid(Method *const *methods, const int *nids, int count, const Method **out, const int **nid_list,
                         int nid, int func) {
    if (out == nullptr) {
        if (nid_list != nullptr) *nid_list = nids;
        return count;
    }
    for (int i = 0; i < count; ++i) {
        if (nids[i] == nid) {
            *out = methods[i];
            return 1;
        }
    }
    *out = nullptr;
    VL_ENG_ERR(func, ERR_R_PASSED_INVALID_ARGUMENT);
    return 0;
}

// Removes the NID's short and long names (the long one when it differs) of
// the OBJ_NAME type; 1 only when each was there.
int vl_eng_remove_names(int nid, int type);
