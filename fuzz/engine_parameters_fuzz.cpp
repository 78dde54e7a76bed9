// The engine's parameter decoders and settings: GOST R 34.10-2001 key
// parameters (d2i_KeyParams), the GOST_KEY_PARAMS of an algorithm
// identifier for each signature algorithm, and the text controls a caller
// hands to the public-key methods ("paramset" of the key algorithms;
// "key", "hexkey" and "paramset" of the MAC algorithms). Decoded parameters
// encode to bytes that decode and encode to the same bytes again.
#include "fuzz/support/engine_binding.h"
#include "fuzz/support/fuzz_input.h"

#include "engine/orig/gost_ameth.h"
#include "engine/util/ossl_ptr.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

namespace {

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, vl_eng::Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Algor = std::unique_ptr<X509_ALGOR, vl_eng::Deleter<X509_ALGOR, X509_ALGOR_free>>;

constexpr int kKeyAlgorithms[] = {NID_id_GostR3410_2001, NID_id_GostR3410_2012_256, NID_id_GostR3410_2012_512};
constexpr int kMacAlgorithms[] = {NID_id_Gost28147_89_MAC, NID_gost_mac_12, NID_magma_mac, NID_kuznyechik_mac};
const char *const kMacControls[] = {"key", "hexkey", "paramset", "size"};

using Bytes = std::vector<std::uint8_t>;

// The parameters' DER, or nothing when they do not encode.
Bytes encodedKeyParams(EVP_PKEY *key) {
    unsigned char *out = nullptr;
    const int len = i2d_KeyParams(key, &out);
    if (len <= 0) return {};
    Bytes der(out, out + len);
    OPENSSL_free(out);
    return der;
}

void keyParams(const Bytes &der) {
    const unsigned char *p = der.data();
    vl_eng::EvpPkeyPtr key(d2i_KeyParams(NID_id_GostR3410_2001, nullptr, &p, static_cast<long>(der.size())));
    if (!key) return;
    const Bytes again = encodedKeyParams(key.get());
    if (again.empty()) return;
    p = again.data();
    vl_eng::EvpPkeyPtr decoded(d2i_KeyParams(NID_id_GostR3410_2001, nullptr, &p, static_cast<long>(again.size())));
    if (!decoded || encodedKeyParams(decoded.get()) != again) __builtin_trap();
}

// The key's parameters decoded from an algorithm identifier of `nid` with
// `der` as its SEQUENCE, or null.
vl_eng::EvpPkeyPtr decodedAlgorithmParams(int nid, const Bytes &der) {
    Algor alg(X509_ALGOR_new());
    ASN1_STRING *seq = ASN1_STRING_new();
    if (!alg || !seq || !ASN1_STRING_set(seq, der.data(), static_cast<int>(der.size())) ||
        !X509_ALGOR_set0(alg.get(), OBJ_nid2obj(nid), V_ASN1_SEQUENCE, seq)) {
        ASN1_STRING_free(seq);
        return nullptr;
    }
    vl_eng::EvpPkeyPtr key(EVP_PKEY_new());
    if (!key || !vl_eng_decode_gost_algor_params(key.get(), alg.get())) return nullptr;
    return key;
}

Bytes encodedAlgorithmParams(EVP_PKEY *key) {
    ASN1_STRING *params = vl_eng_encode_gost_algor_params(key);
    if (!params) return {};
    const unsigned char *data = ASN1_STRING_get0_data(params);
    Bytes der(data, data + ASN1_STRING_length(params));
    ASN1_STRING_free(params);
    return der;
}

void algorithmParams(int nid, const Bytes &der) {
    vl_eng::EvpPkeyPtr key = decodedAlgorithmParams(nid, der);
    if (!key) return;
    const Bytes again = encodedAlgorithmParams(key.get());
    if (again.empty()) return;
    vl_eng::EvpPkeyPtr decoded = decodedAlgorithmParams(nid, again);
    if (!decoded || encodedAlgorithmParams(decoded.get()) != again) __builtin_trap();
}

void keyParamset(int nid, const std::string &text) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(nid, nullptr));
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) <= 0) return;
    if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "paramset", text.c_str()) <= 0) return;
    EVP_PKEY *made = nullptr;
    if (EVP_PKEY_paramgen(ctx.get(), &made) > 0) EVP_PKEY_free(made);
}

void macControl(int nid, const char *control, const std::string &text) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(nid, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return;
    if (EVP_PKEY_CTX_ctrl_str(ctx.get(), control, text.c_str()) <= 0) return;
    EVP_PKEY *made = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &made) > 0) EVP_PKEY_free(made);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzsupport::bindEngineAsDefault();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzsupport::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte() % 4;
    const std::uint8_t which = in.byte();
    switch (mode) {
    case 0: keyParams(in.rest()); break;
    case 1: algorithmParams(kKeyAlgorithms[which % 3], in.rest()); break;
    case 2: keyParamset(kKeyAlgorithms[which % 3], in.restText()); break;
    default: macControl(kMacAlgorithms[which % 4], kMacControls[(which / 4) % 4], in.restText()); break;
    }
    ERR_clear_error();
    return 0;
}
