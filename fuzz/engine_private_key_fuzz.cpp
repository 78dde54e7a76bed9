// PKCS#8 PrivateKeyInfo bytes decoded through OpenSSL with the engine as the
// default: the engine's private-key and parameter decoding, then a
// signature with the decoded key and its encoding back to PKCS#8, which
// decodes to the same key and encodes to the same bytes.
#include "fuzz/support/engine_binding.h"

#include "engine/util/ossl_ptr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

namespace {

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, vl_eng::Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, vl_eng::Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using Bio = std::unique_ptr<BIO, vl_eng::Deleter<BIO, BIO_free_all>>;

// The key as PKCS#8 DER, or nothing when it cannot be encoded.
std::vector<unsigned char> encoded(EVP_PKEY *key) {
    P8 info(EVP_PKEY2PKCS8(key));
    unsigned char *der = nullptr;
    const int len = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : 0;
    if (len <= 0) return {};
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

void useKey(EVP_PKEY *key) {
    Bio sink(BIO_new(BIO_s_null()));
    EVP_PKEY_print_private(sink.get(), key, 0, nullptr);
    const std::vector<unsigned char> der = encoded(key);
    if (!der.empty()) {
        const unsigned char *p = der.data();
        P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
        vl_eng::EvpPkeyPtr again(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
        if (!again || EVP_PKEY_eq(key, again.get()) != 1 || encoded(again.get()) != der) __builtin_trap();
    }
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0 || size > 1024) return;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return;
    const std::vector<unsigned char> digest(static_cast<std::size_t>(size / 2), 0x5A);
    std::vector<unsigned char> signature(static_cast<std::size_t>(size));
    std::size_t length = signature.size();
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) <= 0) return;
    // A key that signs must verify its own signature.
    if (EVP_PKEY_verify_init(ctx.get()) <= 0 ||
        EVP_PKEY_verify(ctx.get(), signature.data(), length, digest.data(), digest.size()) != 1)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzsupport::bindEngineAsDefault();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const unsigned char *p = data;
    P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(size)));
    if (info) {
        vl_eng::EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
        if (key) useKey(key.get());
    }
    ERR_clear_error();
    return 0;
}
