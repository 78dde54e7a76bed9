// Access to the benchmark peers: OpenSSL with Debian's GOST engine (through
// EVP, loaded into this benchmark process only) and libgcrypt.
#pragma once

#include <openssl/engine.h>

namespace vlbench {

// Debian's GOST engine, loaded once and made the default for public-key
// methods (GOST keys and MAC keys); nullptr when it is not installed.
ENGINE *gostEngine();

// Initialises libgcrypt once (no secure memory).
void initGcrypt();

}  // namespace vlbench
