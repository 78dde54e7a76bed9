#pragma once
// The engine and OpenSSL calls that engine start-up and shut-down make, as
// one replaceable set, so that tests can follow their order and failures
// without touching the process's OpenSSL state.
#include <openssl/engine.h>

#include <functional>

struct EngineStartupCalls {
    std::function<int()> load;                      // vl_eng_load_engine
    std::function<ENGINE *()> get0;                 // vl_eng_get0_engine
    std::function<int(ENGINE *)> init;              // ENGINE_init
    std::function<int(ENGINE *, unsigned int)> setDefault;  // ENGINE_set_default
    std::function<int(ENGINE *)> finish;            // ENGINE_finish
    std::function<int()> unload;                    // vl_eng_unload_engine
    std::function<void(ENGINE *)> unregisterCiphers;
    std::function<void(ENGINE *)> unregisterDigests;
    std::function<void(ENGINE *)> unregisterPkeyMeths;
    std::function<void(ENGINE *)> unregisterPkeyAsn1Meths;
    // Creates the object unless OpenSSL already knows the identifier; never fails.
    std::function<void(const char *oid, const char *name)> createObject;
    std::function<void()> cleanup;                  // OPENSSL_cleanup
};

// Every method kind but random numbers: 0xFFFFFFF7.
inline constexpr unsigned int kEngineDefaultMethods = ~static_cast<unsigned int>(ENGINE_METHOD_RAND);

void loadEngine(const EngineStartupCalls &calls);
void unloadEngine(const EngineStartupCalls &calls);
