/*
 * Prepares the two peer libraries on first use, once per process: a static keeps the engine
 * pointer, so a failed load stays null and is not retried, and a once flag guards libgcrypt's
 * set-up.
 */
#include "bench/peers.h"

#include <gcrypt.h>

#include <mutex>
#include <string>

namespace vlbench {

ENGINE *gostEngine() {
    static ENGINE *engine = [] {
        ENGINE_load_dynamic();
        ENGINE *e = ENGINE_by_id("dynamic");
        std::string path = std::string(VL_BENCH_ENGINES_DIR) + "/gost.so";
        // SO_PATH must be set before LOAD, which opens that library; ENGINE_init then takes the
        // functional reference needed to use the engine.
        if (!e || !ENGINE_ctrl_cmd_string(e, "SO_PATH", path.c_str(), 0) ||
            !ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0) || !ENGINE_init(e)) {
            if (e) ENGINE_free(e);
            return static_cast<ENGINE *>(nullptr);
        }
        // EVP_PKEY_new_mac_key and EVP_DigestSign find the engine's MAC and
        // GOST key types only through OpenSSL's default public-key tables.
        ENGINE_set_default(e, ENGINE_METHOD_PKEY_METHS | ENGINE_METHOD_PKEY_ASN1_METHS);
        return e;
    }();
    return engine;
}

void initGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libgcrypt wants the version check first and INITIALIZATION_FINISHED last, with settings
        // such as secure memory between them.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace vlbench
