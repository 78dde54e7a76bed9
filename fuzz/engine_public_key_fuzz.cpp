// SubjectPublicKeyInfo bytes, as certificates, requests and token objects
// bring them, decoded through OpenSSL with the engine as the default
// public-key method: the engine's public-key and algorithm-parameter
// decoding, then what the program does with a decoded key (its size, a
// signature check, printing and encoding it again). A decoded key encodes
// to bytes that decode to the same key and encode to the same bytes.
#include "fuzz/support/engine_binding.h"

#include "engine/util/ossl_ptr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

namespace {

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, vl_eng::Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, vl_eng::Deleter<BIO, BIO_free_all>>;

// The key's SubjectPublicKeyInfo, or nothing when it cannot be encoded.
std::vector<unsigned char> encoded(EVP_PKEY *key) {
    unsigned char *der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0) return {};
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

void useKey(EVP_PKEY *key) {
    const int size = EVP_PKEY_get_size(key);
    EVP_PKEY_get_bits(key);
    EVP_PKEY_get_security_bits(key);
    Bio sink(BIO_new(BIO_s_null()));
    EVP_PKEY_print_public(sink.get(), key, 0, nullptr);
    EVP_PKEY_print_params(sink.get(), key, 0, nullptr);
    const std::vector<unsigned char> der = encoded(key);
    if (!der.empty()) {
        const unsigned char *p = der.data();
        vl_eng::EvpPkeyPtr again(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
        if (!again || EVP_PKEY_eq(key, again.get()) != 1 || encoded(again.get()) != der) __builtin_trap();
    }
    if (size <= 0 || size > 1024) return;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return;
    const std::vector<unsigned char> digest(static_cast<std::size_t>(size / 2), 0x5A);
    const std::vector<unsigned char> signature(static_cast<std::size_t>(size), 0x11);
    EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzsupport::bindEngineAsDefault();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const unsigned char *p = data;
    vl_eng::EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(size)));
    if (key) useKey(key.get());
    ERR_clear_error();
    return 0;
}
