// The control commands of standalone mode and their handler.
#pragma once

#include <openssl/engine.h>

enum {
    VL_ENG_CMD_ENABLE_RAND = ENGINE_CMD_BASE,  // "yes" or "no"
    VL_ENG_CMD_PKCS11_PATH,                    // path of the PKCS#11 library
    VL_ENG_CMD_RAND_TOKEN,                     // `pkcs11:` URI of the random token
};

const ENGINE_CMD_DEFN *vl_eng_standalone_cmd_defns();
int vl_eng_standalone_ctrl(ENGINE *e, int cmd, long i, void *p, void (*f)(void));
