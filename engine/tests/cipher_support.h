// Running the engine's ciphers through OpenSSL's EVP interface in tests:
// one call or in pieces, with or without padding, with the engine's
// controls and cipher parameters set on the way.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "engine/tests/engine_support.h"

namespace vlengtest {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

struct CipherJob {
    const EVP_CIPHER *cipher = nullptr;
    Bytes key;
    Bytes iv;
    bool encrypt = true;
    bool padding = false;
    std::size_t chunk = 0;      // update size; 0: the whole input at once
    int keyMeshing = -2;        // set with control 0x20 unless -2
    int paramset = 0;           // GOST 28147-89 S-boxes by parameter-set NID through the ASN.1 parameters
};

// The output, or nothing when any step failed (errors stay queued).
std::optional<Bytes> runCipher(const CipherJob &job, const Bytes &in);

// A context initialised for the job (key and IV set), or null.
CipherCtx startCipher(const CipherJob &job);
// Updates in one call; nothing on failure.
std::optional<Bytes> updateCipher(EVP_CIPHER_CTX *ctx, const Bytes &in);

// The GOST 28147-89 cipher parameters (SEQUENCE { iv, paramset }) as an ASN1_TYPE.
ASN1_TYPE *gost89CipherParams(const Bytes &iv, int paramset_nid);

// Deterministic test data.
Bytes patternBytes(std::size_t len, unsigned seed = 1);

}  // namespace vlengtest
