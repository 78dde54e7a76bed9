// Loads and unloads the engine as the workstation program does and reports
// what it saw, one "name: value" line each, then the global log without
// timestamps. OPENSSL_cleanup ends OpenSSL for the process, so every run of
// start-up and shut-down needs a process of its own.
//
// Usage: token_engine_lifecycle_probe load-unload | unload-only
#include "engine/vl_engine.h"
#include "services/action_log.h"
#include "token/engine_startup.h"
#include "token/token_constants.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

void report(const char *name, const std::string &value)
{
    std::printf("%s: %s\n", name, value.c_str());
}

void reportLoadedState()
{
    report("error queue", ERR_peek_error() == 0 ? "empty" : "not empty");
    for (const tokenconst::ExtraObject &extra : tokenconst::kOpensslObjectsExtension)
        report(extra.shortName, OBJ_txt2nid(extra.shortName) != NID_undef ? "known" : "unknown");

    ENGINE *digests = ENGINE_get_digest_engine(NID_id_GostR3411_2012_256);
    report("digest engine", digests && digests == vl_eng_get0_engine() ? "ours" : "other");
    if (digests)
        ENGINE_finish(digests);
    ENGINE *random = ENGINE_get_default_RAND();
    report("random engine", random ? "set" : "none");
    if (random)
        ENGINE_finish(random);

    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr);
    EVP_PKEY *key = nullptr;
    const bool generated = context && EVP_PKEY_keygen_init(context) > 0
                           && EVP_PKEY_CTX_ctrl_str(context, "paramset", "A") > 0
                           && EVP_PKEY_keygen(context, &key) > 0;
    report("gost key", generated ? "generated" : "failed");
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(context);
}

void printLog()
{
    const int stampLength = ActionLog::timestamp().size();
    for (const QString &line : ActionLog::instance().lines())
        report("log", line.mid(stampLength).toStdString());
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "";
    int status = 0;
    try {
        if (scenario == "load-unload") {
            loadEngine();
            reportLoadedState();
            unloadEngine();
        } else if (scenario == "unload-only") {
            unloadEngine();
        } else {
            std::fprintf(stderr, "unknown scenario\n");
            return 2;
        }
    } catch (const std::exception &e) {
        report("exception", e.what());
        status = 1;
    }
    printLog();
    return status;
}
