#include "engine/standalone/standalone.h"

#include <cstdlib>
#include <cstring>

#include "engine/err.h"
#include "engine/p11/sess.h"
#include "engine/rand.h"
#include "engine/standalone/ctrl.h"
#include "engine/standalone/dl.h"
#include "engine/standalone/key_loader.h"
#include "engine/standalone/p11_uri.h"
#include "engine/standalone/tokens.h"

namespace {

// The loaded library: both null when none is loaded.
void *library = nullptr;
CK_FUNCTION_LIST_PTR functions = nullptr;

EVP_PKEY *loadPrivateKey(ENGINE *, const char *uri, UI_METHOD *ui, void *data) {
    return vl_eng_standalone_load_key(uri, ui, data, true);
}

EVP_PKEY *loadPublicKey(ENGINE *, const char *uri, UI_METHOD *ui, void *data) {
    return vl_eng_standalone_load_key(uri, ui, data, false);
}

void forgetLibrary() {
    functions = nullptr;
    library = nullptr;
}

// Finalises the library, then unloads it when `unload` is set; 1, or 0
// after an error entry.
int releaseLibrary(bool unload) {
    if (functions != nullptr) {
        CK_RV rv = functions->C_Finalize(nullptr);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_NOT_INITIALIZED) {
            VL_ENG_ERR(VL_ENG_F_VL_ENG_STANDALONE_DESTROY, vl_eng_reason_from_p11(rv));
            // A library that would not finalise may still run code of its
            // own: it stays mapped, only forgotten.
            forgetLibrary();
            return 0;
        }
    }
    int ok = 1;
    if (unload && library != nullptr && !vl_eng_dl_close(library)) ok = 0;
    forgetLibrary();
    return ok;
}

// Exit handlers run in reverse order of registration. OpenSSL destroys the
// engine from a handler it registered before the library was loaded, so the
// library's own exit-time clean-up would come first and the engine's last
// calls into it would meet a torn-down library. This handler, registered
// after loading, lets the library go while it still works. It stays mapped:
// a key pair freed later still finds code behind its function list.
void releaseLibraryAtExit() {
    // Nothing left to do once destroy has run (OpenSSL may be gone by then).
    if (library == nullptr && functions == nullptr) return;
    vl_eng_rand_clear_session();
    releaseLibrary(false);
    ERR_clear_error();
}

// Only the token attributes choose a random token.
int matchToken(void *context, int attr, const vl_eng_secure_string &value) {
    if (attr < VL_ENG_P11_URI_MANUFACTURER || attr > VL_ENG_P11_URI_TOKEN) {
        VL_ENG_ERR(VL_ENG_F_MATCH_TOKEN, VL_ENG_R_UNSUPPORTED_ATTR_TYPE);
        return 0;
    }
    static_cast<vl_eng_p11_token_list *>(context)->keep_matching(attr, value.view());
    return 1;
}

}  // namespace

CK_FUNCTION_LIST_PTR vl_eng_standalone_functions(int func) {
    if (functions == nullptr) VL_ENG_ERR(func, VL_ENG_R_NO_PKCS11_LIBRARY_LOADED);
    return functions;
}

int vl_eng_standalone_set_pkcs11_path(const char *path) {
    constexpr int func = VL_ENG_F_VL_ENG_STANDALONE_SET_PKCS11_PATH;
    if (library != nullptr) {
        VL_ENG_ERR(func, VL_ENG_R_VALUE_HAS_BEEN_ALREADY_SET);
        return 0;
    }
    void *handle = vl_eng_dl_open(path);
    if (handle == nullptr) return 0;
    CK_FUNCTION_LIST_PTR list = nullptr;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(vl_eng_dl_sym(handle, "C_GetFunctionList"));
    bool ok = getFunctionList != nullptr;
    if (ok) {
        CK_RV rv = getFunctionList(&list);
        if (rv == CKR_OK && list == nullptr) rv = CKR_GENERAL_ERROR;
        if (rv == CKR_OK) {
            CK_C_INITIALIZE_ARGS args{};
            args.flags = CKF_OS_LOCKING_OK;
            rv = list->C_Initialize(&args);
        }
        if (rv != CKR_OK) VL_ENG_ERR(func, vl_eng_reason_from_p11(rv));
        ok = rv == CKR_OK;
    }
    if (!ok) {
        vl_eng_dl_close(handle);
        return 0;
    }
    library = handle;
    functions = list;
    static const bool atExitRegistered = std::atexit(releaseLibraryAtExit) == 0;
    (void)atExitRegistered;
    return 1;
}

vl_eng_p11_session *vl_eng_standalone_open_session(CK_SLOT_ID slot, CK_FLAGS flags) {
    CK_SESSION_HANDLE handle = 0;
    CK_RV rv = functions->C_OpenSession(slot, flags, nullptr, nullptr, &handle);
    if (rv != CKR_OK) {
        VL_ENG_ERR(VL_ENG_F_OPEN_SESSION, vl_eng_reason_from_p11(rv));
        return nullptr;
    }
    vl_eng_p11_session *session = vl_eng_p11_session_wrap(functions, handle, 1, nullptr);
    if (session == nullptr) functions->C_CloseSession(handle);
    return session;
}

int vl_eng_standalone_set_rand_token(const char *uri) {
    if (vl_eng_standalone_functions(VL_ENG_F_VL_ENG_STANDALONE_SET_RAND_TOKEN) == nullptr) return 0;
    vl_eng_p11_token_list tokens;
    if (!tokens.fetch(functions)) return 0;
    if (tokens.size() == 0) {
        VL_ENG_ERR(VL_ENG_F_FIND_RAND_TOKEN, VL_ENG_R_COULD_NOT_FIND_TOKEN);
        return 0;
    }
    if (vl_eng_parse_p11_uri(uri, std::strlen(uri), matchToken, &tokens) < 1) return 0;
    if (tokens.size() == 0) {
        VL_ENG_ERR(VL_ENG_F_FIND_RAND_TOKEN, VL_ENG_R_COULD_NOT_FIND_TOKEN);
        return 0;
    }
    // Random numbers need no login: a read-only session on the first match.
    vl_eng_p11_session *session = vl_eng_standalone_open_session(tokens[0].slot, CKF_SERIAL_SESSION);
    if (session == nullptr) return 0;
    if (!vl_eng_rand_set_session(session)) {
        session->release();
        return 0;
    }
    return 1;
}

int vl_eng_standalone_init(ENGINE *e) {
    return ENGINE_set_load_privkey_function(e, loadPrivateKey) && ENGINE_set_load_pubkey_function(e, loadPublicKey) &&
           ENGINE_set_cmd_defns(e, vl_eng_standalone_cmd_defns()) &&
           ENGINE_set_ctrl_function(e, vl_eng_standalone_ctrl);
}

int vl_eng_standalone_destroy(ENGINE *e) {
    int ok = releaseLibrary(true);
    ENGINE_set_load_privkey_function(e, nullptr);
    ENGINE_set_load_pubkey_function(e, nullptr);
    ENGINE_set_ctrl_function(e, nullptr);
    ENGINE_set_cmd_defns(e, nullptr);
    return ok;
}
