// Error reporting of the engine: every failure pushes one OpenSSL error entry
// in one of two libraries, the engine's own or the GOST library (public-key,
// ASN.1 and key-transport code).
#pragma once

#include <openssl/err.h>

#include "engine/err_codes.h"

// Library codes, obtained from OpenSSL on first need and kept for the process.
int vl_eng_engine_err_lib();
int vl_eng_gost_err_lib();

// Push one entry: library, reason, the function's text, file and line.
void vl_eng_put_engine_error(int func, int reason, const char *file, int line);
void vl_eng_put_gost_error(int func, int reason, const char *file, int line);

#define VL_ENG_ERR(func, reason) vl_eng_put_engine_error((func), (reason), OPENSSL_FILE, OPENSSL_LINE)
#define VL_GOST_ERR(func, reason) vl_eng_put_gost_error((func), (reason), OPENSSL_FILE, OPENSSL_LINE)

// The function text of a code, or nullptr for a code outside the table.
const char *vl_eng_engine_func_text(int func);
const char *vl_eng_gost_func_text(int func);

// Reason texts, loaded once while unloaded; unloading clears the flag.
int vl_eng_load_engine_err_strings();
int vl_eng_load_gost_err_strings();
int vl_eng_unload_engine_err_strings();
int vl_eng_unload_gost_err_strings();

// Reason for a result code of the software GOST library.
int vl_eng_reason_from_crypt(int code);
// Reason for a PKCS#11 return value.
int vl_eng_reason_from_p11(unsigned long rv);
