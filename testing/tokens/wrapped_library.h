#pragma once
// Copies of the token library's two function lists put in place of the
// application's, so that a test can wrap single calls: see which thread
// makes one, or hold one until something else has happened. Call
// wrapLibrary from TokenProcessOptions::libraryReady (no other thread uses
// the lists yet), replace the entries of the copies there, and reach the
// library itself through `real`.
#include "token/pkcs11_module.h"

namespace vltokentest {

struct WrappedLibrary {
    CK_FUNCTION_LIST standard;
    CK_FUNCTION_LIST_EXTENDED extended;
    struct {
        CK_FUNCTION_LIST_PTR standard;
        CK_FUNCTION_LIST_EXTENDED_PTR extended;
    } real;
};

// The process's copies, made and put in place on the first call.
WrappedLibrary &wrapLibrary();

}  // namespace vltokentest
