/*
 * Brings the GOST engine up and takes it down through a table of calls; the overloads without
 * arguments supply the real functions. Start-up goes load, get, initialise, make default, add
 * objects, and a failure undoes the steps already taken. Shut-down goes the other way: unregister,
 * finish, unload, clean up.
 */
#include "token/engine_startup.h"

#include "token/engine_startup_calls.h"

#include "engine/vl_engine.h"
#include "services/action_log.h"
#include "token/exceptions.h"
#include "token/scope_guard.h"
#include "token/token_constants.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace {

// INN, OGRN, SNILS and OGRNIP are built into OpenSSL 3: creating them again
// fails and leaves "oid exists" on the error queue, where the next
// OpenSslException would report it. An object that exists is what we want.
void createObjectUnlessKnown(const char *oid, const char *name)
{
    if (OBJ_txt2nid(oid) == NID_undef)
        OBJ_create(oid, name, name);
    ERR_clear_error();
}

const EngineStartupCalls &realCalls()
{
    // Initialised by position, so the entries must follow the member order of EngineStartupCalls.
    // Several members share a type, and swapping two of them would still compile.
    static const EngineStartupCalls calls = {
        vl_eng_load_engine,
        vl_eng_get0_engine,
        ENGINE_init,
        ENGINE_set_default,
        ENGINE_finish,
        vl_eng_unload_engine,
        ENGINE_unregister_ciphers,
        ENGINE_unregister_digests,
        ENGINE_unregister_pkey_meths,
        ENGINE_unregister_pkey_asn1_meths,
        createObjectUnlessKnown,
        [] { OPENSSL_cleanup(); },
    };
    return calls;
}

}  // namespace

void loadEngine(const EngineStartupCalls &calls)
{
    ActionLog::instance().append("Загрузка vlEngine...");
    // Old errors are dropped so that the exception for a missing engine, which reports the oldest
    // queued error, does not show an unrelated one.
    ERR_clear_error();
    if (calls.load() == 0)
        throw OpenSslException(0, "vl_eng_load_engine");
    // Armed only after a successful load; from here on each exception unloads the engine on its
    // way out.
    auto unloadOnFailure = onScopeFailure([&calls] { calls.unload(); });

    ENGINE *engine = calls.get0();
    if (!engine)
        throw OpenSslException("vl_eng_get0_engine");
    if (calls.init(engine) == 0)
        throw OpenSslException(0, "ENGINE_init");
    if (calls.setDefault(engine, kEngineDefaultMethods) == 0) {
        // Undoes the successful init by hand. It has to happen before the throw, because the guard
        // then unloads the engine.
        calls.finish(engine);
        throw OpenSslException(0, "ENGINE_set_default");
    }
    for (const tokenconst::ExtraObject &extra : tokenconst::kOpensslObjectsExtension)
        calls.createObject(extra.oid, extra.shortName);
    ActionLog::instance().append("OK");
}

void unloadEngine(const EngineStartupCalls &calls)
{
    ActionLog::instance().append("Финализация vlEngine...");
    if (ENGINE *engine = calls.get0()) {
        // OpenSSL's method tables must drop the engine before it is finished and unloaded, or they
        // would keep referring to it.
        calls.unregisterCiphers(engine);
        calls.unregisterDigests(engine);
        calls.unregisterPkeyMeths(engine);
        calls.unregisterPkeyAsn1Meths(engine);
        if (calls.finish(engine) == 0)
            throw OpenSslException(0, "ENGINE_finish");
        if (calls.unload() == 0)
            throw OpenSslException(0, "vl_eng_unload_engine");
        // Must stay last: it tears down the OpenSSL state that the steps above still use.
        calls.cleanup();
    }
    ActionLog::instance().append("OK");
}

void loadEngine()
{
    loadEngine(realCalls());
}

void unloadEngine()
{
    unloadEngine(realCalls());
}
