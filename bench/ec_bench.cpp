// GOST R 34.10-2012 signing and verification on a 256-bit curve
// (id-GostR3410-2001-CryptoPro-A-ParamSet, the 2012 256-bit set B) and on
// id-tc26-gost-3410-2012-512-paramSetA: ours against Debian's GOST engine
// (through EVP) and libgcrypt. One signature or verification per iteration.
#include "bench/library.h"
#include "bench/peers.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <vector>

namespace {

// Times one signature or one verification per iteration in three libraries, each using a key pair
// it generates for the run. A Set carries the curve under the names the three libraries use, and
// digestFor gives them all the same input. Keys, contexts and, for verification, the signature are
// made before the loop, so their cost stays out of the result. The peer functions skip their case
// if no key can be had. VL_EC_CASE registers the three rivals of an operation under one common
// name.
struct Set {
    int curve;
    // In bytes. The digest has this length, and the signature and public key have twice it: 64 for
    // the first set below and 128 for the second.
    std::size_t size;
    int nid;
    // Read relative to nid: both sets below say "A" yet mean different curves.
    const char *paramset;   // the engine's name
    const char *gcryptName;
};
const Set k256{VL_CRYPT_CURVE_CPRO_A, 32, NID_id_GostR3410_2012_256, "A", "GOST2001-CryptoPro-A"};
const Set k512{VL_CRYPT_CURVE_TC26_512_A, 64, NID_id_GostR3410_2012_512, "A", "GOST2012-512-tc26-A"};

std::vector<unsigned char> digestFor(const Set &s) {
    std::vector<unsigned char> d(s.size);
    // A fixed pattern cut to one byte: it starts 11, 48, 85, and at i = 7 the value 270 becomes
    // 14.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 37 + 11);
    return d;
}

// Each call generates a new key, which the caller must destroy.
vl_crypt_ec_key *ourKey(const Set &s) {
    vl_crypt_ec_key *key = nullptr;
    vl_crypt_ec_key_create(vlbench::library(), VL_CRYPT_ALG_GOST3410, s.curve, &key);
    vl_crypt_ec_generate_key(key);
    return key;
}

void oursSign(benchmark::State &state, Set s) {
    vl_crypt_ec_key *key = ourKey(s);
    const auto digest = digestFor(s);
    std::vector<unsigned char> sig(2 * s.size);
    for (auto _ : state) {
        size_t len = sig.size();
        if (vl_crypt_ec_sign(key, digest.data(), digest.size(), sig.data(), &len) != VL_CRYPT_OK) {
            state.SkipWithError("sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig.data());
    }
    vl_crypt_ec_key_destroy(key);
}

void oursVerify(benchmark::State &state, Set s) {
    vl_crypt_ec_key *key = ourKey(s);
    const auto digest = digestFor(s);
    std::vector<unsigned char> sig(2 * s.size), pub(2 * s.size);
    size_t len = sig.size();
    vl_crypt_ec_sign(key, digest.data(), digest.size(), sig.data(), &len);
    len = pub.size();
    vl_crypt_ec_get_public_key(key, pub.data(), &len);
    vl_crypt_ec_key *verifier = nullptr;
    vl_crypt_ec_key_create(vlbench::library(), VL_CRYPT_ALG_GOST3410, s.curve, &verifier);
    // The verifier is given the public half only, the private part being null with length 0, so it
    // cannot lean on anything the signing key holds.
    vl_crypt_ec_set_key_pair(verifier, pub.data(), pub.size(), nullptr, 0, 1);
    for (auto _ : state) {
        // The result is checked so that a rejected signature is not timed as a successful
        // verification.
        if (vl_crypt_ec_verify(verifier, digest.data(), digest.size(), sig.data(), sig.size()) != VL_CRYPT_OK) {
            state.SkipWithError("verify failed");
            break;
        }
    }
    vl_crypt_ec_key_destroy(verifier);
    vl_crypt_ec_key_destroy(key);
}

EVP_PKEY *engineKey(const Set &s) {
    ENGINE *e = vlbench::gostEngine();
    if (!e) return nullptr;
    // GOST key types exist for OpenSSL only once the engine's key methods are registered.
    static const bool registered = ENGINE_register_pkey_asn1_meths(e) && ENGINE_register_pkey_meths(e);
    if (!registered) return nullptr;
    EVP_PKEY_CTX *kctx = EVP_PKEY_CTX_new_id(s.nid, e);
    EVP_PKEY *pkey = nullptr;
    // The parameter set can be given only after keygen_init. If any step fails pkey stays null,
    // which is what the callers test.
    if (kctx && EVP_PKEY_keygen_init(kctx) > 0 && EVP_PKEY_CTX_ctrl_str(kctx, "paramset", s.paramset) > 0)
        EVP_PKEY_keygen(kctx, &pkey);
    EVP_PKEY_CTX_free(kctx);
    return pkey;
}

void engineSign(benchmark::State &state, Set s) {
    EVP_PKEY *pkey = engineKey(s);
    if (!pkey) {
        state.SkipWithError("Debian's GOST engine is not available");
        return;
    }
    const auto digest = digestFor(s);
    std::vector<unsigned char> sig(2 * s.size);
    // One initialised context serves every signature, so the loop times the signing call without
    // its setup.
    EVP_PKEY_CTX *sctx = EVP_PKEY_CTX_new(pkey, vlbench::gostEngine());
    EVP_PKEY_sign_init(sctx);
    for (auto _ : state) {
        size_t len = sig.size();
        if (EVP_PKEY_sign(sctx, sig.data(), &len, digest.data(), digest.size()) <= 0) {
            state.SkipWithError("sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig.data());
    }
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_free(pkey);
}

void engineVerify(benchmark::State &state, Set s) {
    EVP_PKEY *pkey = engineKey(s);
    if (!pkey) {
        state.SkipWithError("Debian's GOST engine is not available");
        return;
    }
    const auto digest = digestFor(s);
    std::vector<unsigned char> sig(2 * s.size);
    size_t len = sig.size();
    EVP_PKEY_CTX *sctx = EVP_PKEY_CTX_new(pkey, vlbench::gostEngine());
    EVP_PKEY_sign_init(sctx);
    EVP_PKEY_sign(sctx, sig.data(), &len, digest.data(), digest.size());
    EVP_PKEY_CTX *vctx = EVP_PKEY_CTX_new(pkey, vlbench::gostEngine());
    EVP_PKEY_verify_init(vctx);
    for (auto _ : state) {
        // Only 1 means a valid signature; 0 is a wrong one and a negative value is an error.
        if (EVP_PKEY_verify(vctx, sig.data(), len, digest.data(), digest.size()) != 1) {
            state.SkipWithError("verify failed");
            break;
        }
    }
    EVP_PKEY_CTX_free(vctx);
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_free(pkey);
}

// Owns the three S-expressions and frees them on every return path, even when only some were
// filled, as releasing null does nothing. Pass it by reference: a copy would release them twice.
struct GcryptKey {
    gcry_sexp_t pub = nullptr, priv = nullptr, data = nullptr;
    ~GcryptKey() {
        gcry_sexp_release(pub);
        gcry_sexp_release(priv);
        gcry_sexp_release(data);
    }
};

bool gcryptKey(const Set &s, GcryptKey &k) {
    vlbench::initGcrypt();
    gcry_sexp_t params = nullptr, pair = nullptr;
    if (gcry_sexp_build(&params, nullptr, "(genkey(ecc(curve %s)))", s.gcryptName)) return false;
    gcry_error_t err = gcry_pk_genkey(&pair, params);
    gcry_sexp_release(params);
    if (err) return false;
    // gcry_sexp_find_token returns a new expression, so the pair can be released once both halves
    // are taken out.
    k.pub = gcry_sexp_find_token(pair, "public-key", 0);
    k.priv = gcry_sexp_find_token(pair, "private-key", 0);
    gcry_sexp_release(pair);
    auto digest = digestFor(s);
    // The first byte, 11, ends up last, where a big-endian reader takes it as the least
    // significant.
    std::reverse(digest.begin(), digest.end());  // libgcrypt reads big-endian numbers
    return gcry_sexp_build(&k.data, nullptr, "(data(flags gost)(value %b))", static_cast<int>(digest.size()),
                           digest.data()) == 0 &&
           k.pub && k.priv;
}

void gcryptSign(benchmark::State &state, Set s) {
    GcryptKey k;
    if (!gcryptKey(s, k)) {
        state.SkipWithError("libgcrypt key generation failed");
        return;
    }
    for (auto _ : state) {
        // libgcrypt allocates a result for each signature, so that allocation and its release are
        // part of the time.
        gcry_sexp_t sig = nullptr;
        gcry_pk_sign(&sig, k.data, k.priv);
        gcry_sexp_release(sig);
    }
}

void gcryptVerify(benchmark::State &state, Set s) {
    GcryptKey k;
    gcry_sexp_t sig = nullptr;
    if (!gcryptKey(s, k) || gcry_pk_sign(&sig, k.data, k.priv)) {
        state.SkipWithError("libgcrypt signing failed");
        return;
    }
    for (auto _ : state) {
        if (gcry_pk_verify(sig, k.data, k.pub)) {
            state.SkipWithError("verify failed");
            break;
        }
    }
    gcry_sexp_release(sig);
}

// op is pasted onto the three prefixes and name is turned into a string: the first use below
// registers oursSign as gost3410_256_sign/ours. The last line has no semicolon, so the use
// supplies it.
#define VL_EC_CASE(name, op, set)                                                  \
    BENCHMARK_CAPTURE(ours##op, name, set)->Name(#name "/ours");                   \
    BENCHMARK_CAPTURE(engine##op, name, set)->Name(#name "/gost-engine");          \
    BENCHMARK_CAPTURE(gcrypt##op, name, set)->Name(#name "/gcrypt")

VL_EC_CASE(gost3410_256_sign, Sign, k256);
VL_EC_CASE(gost3410_256_verify, Verify, k256);
VL_EC_CASE(gost3410_512_sign, Sign, k512);
VL_EC_CASE(gost3410_512_verify, Verify, k512);

}  // namespace
