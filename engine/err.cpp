/*
 * Pushes OpenSSL error entries for the engine's function and reason codes, and translates result
 * codes of the software library and of PKCS#11 into reasons. A push looks up the function's text,
 * fetches the library number and fills a new queue entry with both. The engine and GOST libraries
 * go through the same helpers but keep separate numbers, text tables and load flags. Translating a
 * code pushes nothing; the caller passes the resulting reason on to a push function.
 */
#include "engine/err.h"

#include <atomic>
#include <cstddef>

#include "engine/err_texts.h"

namespace {

// Scans up to the row whose text is null, which every table passed here must end with; that row's
// code is not compared. A code without a row gives nullptr, which putError hands on as the
// function name.
const char *findFuncText(const vl_eng_func_text *table, int func) {
    for (const vl_eng_func_text *t = table; t->text != nullptr; ++t)
        if (t->code == func) return t->text;
    return nullptr;
}

void putError(int lib, const char *funcText, int reason, const char *file, int line) {
    // ERR_new opens the entry that the next two calls fill in, so it has to come first.
    ERR_new();
    ERR_set_debug(file, line, funcText);
    // The null format means that no extra data string is attached.
    ERR_set_error(lib, reason, nullptr);
}

// Loading is done by the binding, unloading by the engine's destroy; both run
// under OpenSSL's engine lock, the flag keeps a second binding from loading twice.
struct StringsState {
    std::atomic<bool> loaded{false};
};

// With the flag set this returns 1 without touching OpenSSL. A failed load leaves the flag clear,
// so the next call tries again.
int loadStrings(StringsState &state, int lib, ERR_STRING_DATA *texts) {
    if (state.loaded.load()) return 1;
    // ERR_load_strings ORs the library number into the table's codes in place. Loading again after
    // an unload leaves the codes unchanged, because lib is the same number for the whole process.
    if (!ERR_load_strings(lib, texts)) return 0;
    state.loaded.store(true);
    return 1;
}

// Unloading what was not loaded counts as success. Otherwise the result is OpenSSL's own, but the
// flag is cleared either way, so a later load goes through ERR_load_strings again.
int unloadStrings(StringsState &state, int lib, ERR_STRING_DATA *texts) {
    if (!state.loaded.load()) return 1;
    // This must be the same table that was loaded: its patched codes are the keys by which the
    // entries are found.
    int ok = ERR_unload_strings(lib, texts);
    state.loaded.store(false);
    return ok;
}

// One flag per library, so that loading or unloading one leaves the other alone.
StringsState engineStrings;
StringsState gostStrings;

struct CryptReason {
    int code;
    int reason;
};

// Codes 3, 6 and 8 map to OpenSSL's common reasons, whose texts OpenSSL supplies itself. Zero has
// no row, so translating it gives the unknown-error reason.
const CryptReason kCryptReasons[] = {
    {1, VL_ENG_R_CRYPT_NOT_INITIALIZED},
    {2, VL_ENG_R_CRYPT_HAS_BEEN_ALREADY_INITIALIZED},
    {3, ERR_R_PASSED_INVALID_ARGUMENT},
    {4, VL_ENG_R_RNG_ERROR},
    {5, VL_ENG_R_CRYPT_BAD_ALG},
    {6, ERR_R_MALLOC_FAILURE},
    {7, VL_ENG_R_CRYPT_INVALID_LENGTH},
    {8, ERR_R_FATAL},
    {9, VL_ENG_R_CRYPT_UNSUPPORTED_ALG},
    {10, VL_ENG_R_CRYPT_INVALID_KEY},
    {11, VL_ENG_R_CRYPT_INVALID_SIGNATURE},
    {12, VL_ENG_R_CRYPT_INVALID_PARAMSET},
    {13, VL_ENG_R_CRYPT_NOT_PADDED},
    {14, VL_ENG_R_CRYPT_UNSUPPORTED_MODE},
    {15, VL_ENG_R_CRYPT_OVERLAPPED_DATA},
    {16, VL_ENG_R_CRYPT_RNG_NOT_INITIALIZED},
};

struct P11Reason {
    unsigned long rv;
    int reason;
};

// PKCS#11 return values by their standard numbers.
const P11Reason kP11Reasons[] = {
    {0x0UL, VL_ENG_R_PKCS11_OK},
    {0x1UL, VL_ENG_R_PKCS11_CANCEL},
    {0x2UL, VL_ENG_R_PKCS11_HOST_MEMORY},
    {0x3UL, VL_ENG_R_PKCS11_SLOT_ID_INVALID},
    {0x5UL, VL_ENG_R_PKCS11_GENERAL_ERROR},
    {0x6UL, VL_ENG_R_PKCS11_FUNCTION_FAILED},
    {0x7UL, VL_ENG_R_PKCS11_ARGUMENTS_BAD},
    {0x8UL, VL_ENG_R_PKCS11_NO_EVENT},
    {0x9UL, VL_ENG_R_PKCS11_NEED_TO_CREATE_THREADS},
    {0xAUL, VL_ENG_R_PKCS11_CANT_LOCK},
    {0x10UL, VL_ENG_R_PKCS11_ATTRIBUTE_READ_ONLY},
    {0x11UL, VL_ENG_R_PKCS11_ATTRIBUTE_SENSITIVE},
    {0x12UL, VL_ENG_R_PKCS11_ATTRIBUTE_TYPE_INVALID},
    {0x13UL, VL_ENG_R_PKCS11_ATTRIBUTE_VALUE_INVALID},
    {0x20UL, VL_ENG_R_PKCS11_DATA_INVALID},
    {0x21UL, VL_ENG_R_PKCS11_DATA_LEN_RANGE},
    {0x30UL, VL_ENG_R_PKCS11_DEVICE_ERROR},
    {0x31UL, VL_ENG_R_PKCS11_DEVICE_MEMORY},
    {0x32UL, VL_ENG_R_PKCS11_DEVICE_REMOVED},
    {0x40UL, VL_ENG_R_PKCS11_ENCRYPTED_DATA_INVALID},
    {0x41UL, VL_ENG_R_PKCS11_ENCRYPTED_DATA_LEN_RANGE},
    {0x50UL, VL_ENG_R_PKCS11_FUNCTION_CANCELED},
    {0x51UL, VL_ENG_R_PKCS11_FUNCTION_NOT_PARALLEL},
    {0x54UL, VL_ENG_R_PKCS11_FUNCTION_NOT_SUPPORTED},
    {0x60UL, VL_ENG_R_PKCS11_KEY_HANDLE_INVALID},
    {0x62UL, VL_ENG_R_PKCS11_KEY_SIZE_RANGE},
    {0x63UL, VL_ENG_R_PKCS11_KEY_TYPE_INCONSISTENT},
    {0x64UL, VL_ENG_R_PKCS11_KEY_NOT_NEEDED},
    {0x65UL, VL_ENG_R_PKCS11_KEY_CHANGED},
    {0x66UL, VL_ENG_R_PKCS11_KEY_NEEDED},
    {0x67UL, VL_ENG_R_PKCS11_KEY_INDIGESTIBLE},
    {0x68UL, VL_ENG_R_PKCS11_KEY_FUNCTION_NOT_PERMITTED},
    {0x69UL, VL_ENG_R_PKCS11_KEY_NOT_WRAPPABLE},
    {0x6AUL, VL_ENG_R_PKCS11_KEY_UNEXTRACTABLE},
    {0x70UL, VL_ENG_R_PKCS11_MECHANISM_INVALID},
    {0x71UL, VL_ENG_R_PKCS11_MECHANISM_PARAM_INVALID},
    {0x82UL, VL_ENG_R_PKCS11_OBJECT_HANDLE_INVALID},
    {0x90UL, VL_ENG_R_PKCS11_OPERATION_ACTIVE},
    {0x91UL, VL_ENG_R_PKCS11_OPERATION_NOT_INITIALIZED},
    {0xA0UL, VL_ENG_R_PKCS11_PIN_INCORRECT},
    {0xA1UL, VL_ENG_R_PKCS11_PIN_INVALID},
    {0xA2UL, VL_ENG_R_PKCS11_PIN_LEN_RANGE},
    {0xA3UL, VL_ENG_R_PKCS11_PIN_EXPIRED},
    {0xA4UL, VL_ENG_R_PKCS11_PIN_LOCKED},
    {0xB0UL, VL_ENG_R_PKCS11_SESSION_CLOSED},
    {0xB1UL, VL_ENG_R_PKCS11_SESSION_COUNT},
    {0xB3UL, VL_ENG_R_PKCS11_SESSION_HANDLE_INVALID},
    {0xB4UL, VL_ENG_R_PKCS11_SESSION_PARALLEL_NOT_SUPPORTED},
    {0xB5UL, VL_ENG_R_PKCS11_SESSION_READ_ONLY},
    {0xB6UL, VL_ENG_R_PKCS11_SESSION_EXISTS},
    {0xB7UL, VL_ENG_R_PKCS11_SESSION_READ_ONLY_EXISTS},
    {0xB8UL, VL_ENG_R_PKCS11_SESSION_READ_WRITE_SO_EXISTS},
    {0xC0UL, VL_ENG_R_PKCS11_SIGNATURE_INVALID},
    {0xC1UL, VL_ENG_R_PKCS11_SIGNATURE_LEN_RANGE},
    {0xD0UL, VL_ENG_R_PKCS11_TEMPLATE_INCOMPLETE},
    {0xD1UL, VL_ENG_R_PKCS11_TEMPLATE_INCONSISTENT},
    {0xE0UL, VL_ENG_R_PKCS11_TOKEN_NOT_PRESENT},
    {0xE1UL, VL_ENG_R_PKCS11_TOKEN_NOT_RECOGNIZED},
    {0xE2UL, VL_ENG_R_PKCS11_TOKEN_WRITE_PROTECTED},
    {0xF0UL, VL_ENG_R_PKCS11_UNWRAPPING_KEY_HANDLE_INVALID},
    {0xF1UL, VL_ENG_R_PKCS11_UNWRAPPING_KEY_SIZE_RANGE},
    {0xF2UL, VL_ENG_R_PKCS11_UNWRAPPING_KEY_TYPE_INCONSISTENT},
    {0x100UL, VL_ENG_R_PKCS11_USER_ALREADY_LOGGED_IN},
    {0x101UL, VL_ENG_R_PKCS11_USER_NOT_LOGGED_IN},
    {0x102UL, VL_ENG_R_PKCS11_USER_PIN_NOT_INITIALIZED},
    {0x103UL, VL_ENG_R_PKCS11_USER_TYPE_INVALID},
    {0x104UL, VL_ENG_R_PKCS11_USER_ANOTHER_ALREADY_LOGGED_IN},
    {0x105UL, VL_ENG_R_PKCS11_USER_TOO_MANY_TYPES},
    {0x110UL, VL_ENG_R_PKCS11_WRAPPED_KEY_INVALID},
    {0x112UL, VL_ENG_R_PKCS11_WRAPPED_KEY_LEN_RANGE},
    {0x113UL, VL_ENG_R_PKCS11_WRAPPING_KEY_HANDLE_INVALID},
    {0x114UL, VL_ENG_R_PKCS11_WRAPPING_KEY_SIZE_RANGE},
    {0x115UL, VL_ENG_R_PKCS11_WRAPPING_KEY_TYPE_INCONSISTENT},
    {0x120UL, VL_ENG_R_PKCS11_RANDOM_SEED_NOT_SUPPORTED},
    {0x121UL, VL_ENG_R_PKCS11_RANDOM_NO_RNG},
    {0x130UL, VL_ENG_R_PKCS11_DOMAIN_PARAMS_INVALID},
    {0x150UL, VL_ENG_R_PKCS11_BUFFER_TOO_SMALL},
    {0x160UL, VL_ENG_R_PKCS11_SAVED_STATE_INVALID},
    {0x170UL, VL_ENG_R_PKCS11_INFORMATION_SENSITIVE},
    {0x180UL, VL_ENG_R_PKCS11_STATE_UNSAVEABLE},
    {0x190UL, VL_ENG_R_PKCS11_CRYPTOKI_NOT_INITIALIZED},
    {0x191UL, VL_ENG_R_PKCS11_CRYPTOKI_ALREADY_INITIALIZED},
    {0x1A0UL, VL_ENG_R_PKCS11_MUTEX_BAD},
    {0x1A1UL, VL_ENG_R_PKCS11_MUTEX_NOT_LOCKED},
    {0x1B0UL, VL_ENG_R_PKCS11_NEW_PIN_MODE},
    {0x1B1UL, VL_ENG_R_PKCS11_NEXT_OTP},
    {0x200UL, VL_ENG_R_PKCS11_FUNCTION_REJECTED},
};

}  // namespace

// The function-local static requests the number once, on the first call, even when several threads
// arrive together. A number that changed later would no longer match the texts already loaded or
// the entries already queued.
int vl_eng_engine_err_lib() {
    static const int lib = ERR_get_next_error_library();
    return lib;
}

// A separate request, so GOST entries do not share a number with the engine's own.
int vl_eng_gost_err_lib() {
    static const int lib = ERR_get_next_error_library();
    return lib;
}

const char *vl_eng_engine_func_text(int func) { return findFuncText(vl_eng_engine_func_texts, func); }
const char *vl_eng_gost_func_text(int func) { return findFuncText(vl_eng_gost_func_texts, func); }

// The function code is not stored in the entry: only its text travels, as the function name.
void vl_eng_put_engine_error(int func, int reason, const char *file, int line) {
    putError(vl_eng_engine_err_lib(), vl_eng_engine_func_text(func), reason, file, line);
}

// Here func must be a code of the GOST table; an engine code would be looked up in the wrong
// table.
void vl_eng_put_gost_error(int func, int reason, const char *file, int line) {
    putError(vl_eng_gost_err_lib(), vl_eng_gost_func_text(func), reason, file, line);
}

// Flag, library number and text table must belong to the same library, here and in the matching
// unload.
int vl_eng_load_engine_err_strings() {
    return loadStrings(engineStrings, vl_eng_engine_err_lib(), vl_eng_engine_reason_texts);
}

int vl_eng_load_gost_err_strings() {
    return loadStrings(gostStrings, vl_eng_gost_err_lib(), vl_eng_gost_reason_texts);
}

int vl_eng_unload_engine_err_strings() {
    return unloadStrings(engineStrings, vl_eng_engine_err_lib(), vl_eng_engine_reason_texts);
}

int vl_eng_unload_gost_err_strings() {
    return unloadStrings(gostStrings, vl_eng_gost_err_lib(), vl_eng_gost_reason_texts);
}

// For example, 7 gives VL_ENG_R_CRYPT_INVALID_LENGTH, while 17 matches no row and gives the
// unknown-error reason. Success is not recognised here, so callers have to test the result before
// translating it.
int vl_eng_reason_from_crypt(int code) {
    for (const CryptReason &r : kCryptReasons)
        if (r.code == code) return r.reason;
    return VL_ENG_R_CRYPT_UNKNOWN_ERROR;
}

// Gaps in the numbering, such as 0x4, and vendor-defined values from 0x80000000 up match no row
// and give the unknown-error reason. Zero does have a row here, unlike in the software library's
// table.
int vl_eng_reason_from_p11(unsigned long rv) {
    for (const P11Reason &r : kP11Reasons)
        if (r.rv == rv) return r.reason;
    return VL_ENG_R_PKCS11_UNKNOWN_ERROR;
}
