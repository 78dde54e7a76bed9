// Text tables of the engine's two error libraries.
#pragma once

#include <openssl/err.h>

struct vl_eng_func_text {
    int code;
    const char *text;
};

// Function texts: OpenSSL 3 keeps no function codes, so these are looked up
// when an entry is pushed and given to the queue as the entry's function name.
extern const vl_eng_func_text vl_eng_engine_func_texts[];
extern const vl_eng_func_text vl_eng_gost_func_texts[];

// Reason texts, loaded into OpenSSL with ERR_load_strings (which patches the
// library code into them, so they stay mutable). Both end with an empty entry.
extern ERR_STRING_DATA vl_eng_engine_reason_texts[];
extern ERR_STRING_DATA vl_eng_gost_reason_texts[];
