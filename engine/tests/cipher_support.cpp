/*
 * Drives an OpenSSL EVP cipher context from a job description and hands back the output bytes, or
 * nothing on failure. startCipher does the set-up, and runCipher adds the updates and the final
 * call. updateCipher leaves out the final call, so a test can stop mid-stream.
 */
#include "engine/tests/cipher_support.h"

#include <random>

#include <openssl/objects.h>

#include "engine/orig/gost_asn1.h"

namespace vlengtest {

// Encodes the parameters to DER and wraps that in a SEQUENCE value. The caller frees the result
// with ASN1_TYPE_free.
ASN1_TYPE *gost89CipherParams(const Bytes &iv, int paramset_nid) {
    GOST_CIPHER_PARAMS *gcp = GOST_CIPHER_PARAMS_new();
    ASN1_OCTET_STRING_set(gcp->iv, iv.data(), static_cast<int>(iv.size()));
    gcp->enc_param_set = OBJ_nid2obj(paramset_nid);
    unsigned char *der = nullptr;
    int len = i2d_GOST_CIPHER_PARAMS(gcp, &der);
    GOST_CIPHER_PARAMS_free(gcp);
    ASN1_STRING *seq = ASN1_STRING_new();
    ASN1_STRING_set(seq, der, len);
    OPENSSL_free(der);
    ASN1_TYPE *type = ASN1_TYPE_new();
    // The type takes ownership of seq, so seq isn't freed here.
    ASN1_TYPE_set(type, V_ASN1_SEQUENCE, seq);
    return type;
}

CipherCtx startCipher(const CipherJob &job) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Cipher and direction go first, without a key: the control and parameter calls below need a
    // cipher in place.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), job.cipher, nullptr, nullptr, nullptr, job.encrypt ? 1 : 0) != 1)
        return nullptr;
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), job.padding ? 1 : 0) != 1) return nullptr;
    if (job.keyMeshing != -2 && EVP_CIPHER_CTX_ctrl(ctx.get(), 0x20, job.keyMeshing, nullptr) != 1) return nullptr;
    if (job.paramset != 0) {
        ASN1_TYPE *params = gost89CipherParams(job.iv, job.paramset);
        int ok = EVP_CIPHER_asn1_to_param(ctx.get(), params);
        ASN1_TYPE_free(params);
        if (ok <= 0) return nullptr;
    }
    // Direction -1 keeps the one chosen above.
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, job.key.data(), job.iv.empty() ? nullptr : job.iv.data(),
                          -1) != 1)
        return nullptr;
    return ctx;
}

// Without a final call, a block mode's incomplete block stays in the context and the output can be
// shorter than the input.
std::optional<Bytes> updateCipher(EVP_CIPHER_CTX *ctx, const Bytes &in) {
    Bytes out(in.size() + 32);
    int len = 0;
    if (EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::optional<Bytes> runCipher(const CipherJob &job, const Bytes &in) {
    CipherCtx ctx = startCipher(job);
    if (!ctx) return std::nullopt;
    // The 32 spare bytes leave room for a padding block from the final call.
    Bytes out(in.size() + 32);
    std::size_t written = 0;
    const std::size_t chunk = job.chunk ? job.chunk : (in.empty() ? 1 : in.size());
    for (std::size_t pos = 0; pos < in.size(); pos += chunk) {
        int n = 0;
        std::size_t take = std::min(chunk, in.size() - pos);
        if (EVP_CipherUpdate(ctx.get(), out.data() + written, &n, in.data() + pos, static_cast<int>(take)) != 1)
            return std::nullopt;
        written += static_cast<std::size_t>(n);
    }
    int n = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &n) != 1) return std::nullopt;
    out.resize(written + static_cast<std::size_t>(n));
    return out;
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform.
Bytes patternBytes(std::size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(len);
    for (auto &b : out) b = static_cast<unsigned char>(rng());
    return out;
}

}  // namespace vlengtest
