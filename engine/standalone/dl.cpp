/*
 * Wraps dlopen, dlsym and dlclose so that a null path or handle and a failed call end alike: one
 * error entry, and a null or 0 result for the caller to test.
 */
#include "engine/standalone/dl.h"

#include <dlfcn.h>

#include "engine/err.h"

void *vl_eng_dl_open(const char *path) {
    // Local binding: the library's symbols must not stand in for anyone else's.
    void *handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (handle == nullptr) VL_ENG_ERR(VL_ENG_F_VL_ENG_DL_OPEN, VL_ENG_R_COULD_NOT_LOAD_LIBRARY);
    return handle;
}

void *vl_eng_dl_sym(void *handle, const char *name) {
    void *symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (symbol == nullptr) VL_ENG_ERR(VL_ENG_F_VL_ENG_DL_SYM, VL_ENG_R_COULD_NOT_FIND_SYMBOL_IN_LIBRARY);
    return symbol;
}

int vl_eng_dl_close(void *handle) {
    // The null test stands first, so dlclose is called only with a handle.
    if (handle == nullptr || dlclose(handle) != 0) {
        VL_ENG_ERR(VL_ENG_F_VL_ENG_DL_CLOSE, VL_ENG_R_COULD_NOT_UNLOAD_LIBRARY);
        return 0;
    }
    return 1;
}
