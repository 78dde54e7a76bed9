// Standalone mode: the engine loads a PKCS#11 library itself, finds keys on
// its tokens by `pkcs11:` URI and can serve OpenSSL's random numbers from a
// token. Only a binding with the standalone flag has it (the workstation's
// own binding hands the engine its sessions instead).
#pragma once

#include <openssl/engine.h>

#include "platform/vlpkcs11ext/vlpkcs11ext.h"

class vl_eng_p11_session;

// Binding step: the key loaders, the control commands and their handler.
int vl_eng_standalone_init(ENGINE *e);
// Destroy step: finalises and unloads the library, removes the commands.
int vl_eng_standalone_destroy(ENGINE *e);

// "pkcs11_path": loads and initialises the library; once per binding.
int vl_eng_standalone_set_pkcs11_path(const char *path);
// "rand_token": the random source draws from the first token the URI matches.
int vl_eng_standalone_set_rand_token(const char *uri);

// The loaded library's function list, or nullptr (with "no pkcs11 library
// loaded" pushed under `func`).
CK_FUNCTION_LIST_PTR vl_eng_standalone_functions(int func);

// A session on the slot, wrapped with close-on-release and a lock of its
// own; nullptr after an error entry (the session is then closed).
vl_eng_p11_session *vl_eng_standalone_open_session(CK_SLOT_ID slot, CK_FLAGS flags);
