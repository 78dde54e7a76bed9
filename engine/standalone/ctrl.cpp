/*
 * Handles the engine's text commands in standalone mode. OpenSSL finds a command's number by name
 * in the table, and the control function checks the number and the value before passing it on.
 */
#include "engine/standalone/ctrl.h"

#include <cstring>

#include "engine/err.h"
#include "engine/rand.h"
#include "engine/standalone/standalone.h"

namespace {

// OpenSSL expects the numbers in ascending order and stops at the zero entry.
const ENGINE_CMD_DEFN kCommands[] = {
    {VL_ENG_CMD_ENABLE_RAND, "enable_rand", "Enable rand method", ENGINE_CMD_FLAG_STRING},
    {VL_ENG_CMD_PKCS11_PATH, "pkcs11_path", "Path to PKCS#11 library", ENGINE_CMD_FLAG_STRING},
    {VL_ENG_CMD_RAND_TOKEN, "rand_token", "Rand token URI", ENGINE_CMD_FLAG_STRING},
    {0, nullptr, nullptr, 0},
};

int enableRand(ENGINE *e, const char *value) {
    // The match is exact, so "YES" or "1" is an error.
    if (std::strcmp(value, "yes") == 0) return vl_eng_rand_install(e);
    if (std::strcmp(value, "no") == 0) return vl_eng_rand_remove(e);
    VL_ENG_ERR(VL_ENG_F_BOOL_CALLER, ERR_R_PASSED_INVALID_ARGUMENT);
    return 0;
}

}  // namespace

const ENGINE_CMD_DEFN *vl_eng_standalone_cmd_defns() { return kCommands; }

int vl_eng_standalone_ctrl(ENGINE *e, int cmd, long, void *p, void (*)(void)) {
    // Since other numbers stop here, the switch's default can only be the rand token. A new
    // command needs a place in this test, a case and a table entry.
    if (cmd != VL_ENG_CMD_ENABLE_RAND && cmd != VL_ENG_CMD_PKCS11_PATH && cmd != VL_ENG_CMD_RAND_TOKEN) {
        VL_ENG_ERR(VL_ENG_F_HANDLE_CTRL, VL_ENG_R_WRONG_CTRL);
        return 0;
    }
    if (p == nullptr) {
        VL_ENG_ERR(VL_ENG_F_HANDLE_CTRL, ERR_R_PASSED_INVALID_ARGUMENT);
        return 0;
    }
    const char *value = static_cast<const char *>(p);
    switch (cmd) {
    case VL_ENG_CMD_ENABLE_RAND: return enableRand(e, value);
    case VL_ENG_CMD_PKCS11_PATH: return vl_eng_standalone_set_pkcs11_path(value);
    default: return vl_eng_standalone_set_rand_token(value);
    }
}
