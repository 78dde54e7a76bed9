// GOST key-transport blobs (the encrypted content key of a CMS recipient)
// opened by the engine's decryption with a fixed recipient key of each
// algorithm: the transport's ASN.1, the sender's key in it, the agreement
// and the key unwrap with its MAC check; what comes out is a 32-byte key.
// (Sending a key to check it comes back makes a key pair per input, which
// slows the target twentyfold; the engine's tests do that round trip.)
#include "fuzz/support/engine_binding.h"
#include "fuzz/support/fuzz_data.h"
#include "fuzz/support/fuzz_input.h"

#include "engine/util/ossl_ptr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, vl_eng::Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, vl_eng::Deleter<BIO, BIO_free_all>>;

// Kept to the end of the process: OpenSSL's own clean-up at exit runs
// before static destructors would, and a key freed after it crashes.
std::vector<EVP_PKEY *> &recipients = *new std::vector<EVP_PKEY *>;

EVP_PKEY *loadKey(const char *name) {
    const std::vector<unsigned char> pem = fuzzsupport::dataFile(name);
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key) {
        std::fprintf(stderr, "the engine cannot read %s\n", name);
        std::abort();
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzsupport::bindEngineAsDefault();
    for (const char *name : {"recipient-2001.pem", "recipient-2012-256.pem", "recipient-2012-512.pem"})
        recipients.push_back(loadKey(name));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    EVP_PKEY *recipient = recipients[in.byte() % recipients.size()];
    const std::vector<std::uint8_t> transport = in.rest();
    PkeyCtx ctx(EVP_PKEY_CTX_new(recipient, nullptr));
    if (ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0) {
        std::size_t length = 0;
        if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, transport.data(), transport.size()) > 0 && length <= 4096) {
            std::vector<unsigned char> key(length);
            // What comes out of a transport is a content key.
            if (EVP_PKEY_decrypt(ctx.get(), key.data(), &length, transport.data(), transport.size()) > 0 &&
                length != 32)
                __builtin_trap();
        }
    }
    ERR_clear_error();
    return 0;
}
