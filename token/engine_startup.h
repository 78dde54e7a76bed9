#pragma once
// Making the GOST engine OpenSSL's default at start-up and taking it out
// again at shut-down. Both log to the global action log.

// Loads and initialises the engine, makes it the default for every method
// kind except random numbers and registers the extra subject attributes.
// Throws OpenSslException; a failure leaves no engine behind.
void loadEngine();

// Unregisters, finishes and unloads the engine, then ends OpenSSL for the
// rest of the process (OPENSSL_cleanup): no OpenSSL call may follow. Without
// a loaded engine it only logs. Throws OpenSslException; the remaining steps
// are then left undone.
void unloadEngine();
