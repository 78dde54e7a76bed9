/*
 * Takes a NID's names out of OpenSSL's name table.
 */
#include "engine/util/nid_table.h"

#include <cstring>

#include <openssl/objects.h>

int vl_eng_remove_names(int nid, int type) {
    const char *sn = OBJ_nid2sn(nid);
    const char *ln = OBJ_nid2ln(nid);
    int ok = sn != nullptr && OBJ_NAME_remove(sn, type);
    // The removal stands before `&& ok`, so it runs even when the short name was missing.
    if (ln != nullptr && (sn == nullptr || std::strcmp(sn, ln) != 0)) ok = OBJ_NAME_remove(ln, type) && ok;
    return ok;
}
