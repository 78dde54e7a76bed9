// The GOST OpenSSL engine "vlengine", bound statically into the program.
//
// Start-up: vl_eng_load_engine(), then vl_eng_get0_engine(), ENGINE_init() and
// ENGINE_set_default() with every method kind except random numbers.
// Shut-down: unregister the engine's cipher, digest, public-key-method and
// public-key-ASN.1 tables, ENGINE_finish(), then vl_eng_unload_engine().
#pragma once

#include <openssl/engine.h>

// Creates, binds and adds the engine to OpenSSL's list; 1 or 0.
int vl_eng_load_engine();

// The bound engine without taking a reference; nullptr when none is bound.
ENGINE *vl_eng_get0_engine();

// Removes and frees the engine; 1 when it is gone, 0 with "references
// remained" when someone still holds it (it then stays bound and usable).
int vl_eng_unload_engine();
