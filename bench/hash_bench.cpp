// Streebog-256/512 and GOST R 34.11-94: ours against libgcrypt and Debian's
// GOST engine (through EVP), one whole digest per iteration.
#include "bench/peers.h"
#include "vlcrypt/vl_crypt.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <vector>

namespace {

// One hash function under the id each of the three implementations knows it by; a mismatched row
// would time different algorithms against each other.
struct Algo {
    int ours;
    int gcrypt;
    int nid;
};
const Algo kStreebog256{VL_CRYPT_HASH_STREEBOG256, GCRY_MD_STRIBOG256, NID_id_GostR3411_2012_256};
const Algo kStreebog512{VL_CRYPT_HASH_STREEBOG512, GCRY_MD_STRIBOG512, NID_id_GostR3411_2012_512};
// GCRY_MD_GOSTR3411_CP is libgcrypt's variant with the CryptoPro S-box; its GCRY_MD_GOSTR3411_94
// uses another one and gives other digests.
const Algo kGost94{VL_CRYPT_HASH_GOST94, GCRY_MD_GOSTR3411_CP, NID_id_GostR3411_94};

// Call it after the timed loop, when iterations() holds the final count: 1000 iterations of 1024
// bytes report 1,024,000 bytes.
void setBytes(benchmark::State &state, std::size_t n) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void ours(benchmark::State &state, Algo a, std::size_t n) {
    std::vector<unsigned char> data(n, 0x5a);
    // Room for the longest digest, 512 bits; a 256-bit one fills the first 32 bytes.
    unsigned char out[64];
    for (auto _ : state) {
        vl_crypt_hash(a.ours, data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, n);
}

void gcrypt(benchmark::State &state, Algo a, std::size_t n) {
    vlbench::initGcrypt();
    std::vector<unsigned char> data(n, 0x5a);
    unsigned char out[64];
    for (auto _ : state) {
        gcry_md_hash_buffer(a.gcrypt, out, data.data(), data.size());
        benchmark::DoNotOptimize(out);
    }
    setBytes(state, n);
}

void engine(benchmark::State &state, Algo a, std::size_t n) {
    ENGINE *e = vlbench::gostEngine();
    // Null both without the engine and when the engine lacks this digest; either way the case is
    // skipped with an error.
    const EVP_MD *md = e ? ENGINE_get_digest(e, a.nid) : nullptr;
    if (!md) {
        state.SkipWithError("Debian's GOST engine is not available");
        return;
    }
    std::vector<unsigned char> data(n, 0x5a);
    unsigned char out[64];
    unsigned int len = 0;
    // Allocated once, outside the timed loop; EVP_DigestInit_ex resets it for each message.
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(mctx, md, e);
        EVP_DigestUpdate(mctx, data.data(), data.size());
        EVP_DigestFinal_ex(mctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(mctx);
    setBytes(state, n);
}

// The ratio table splits each name at its last slash, so streebog256_64B/ours is compared with
// streebog256_64B/gcrypt and streebog256_64B/gost-engine. The last line has no semicolon because
// the caller writes it.
#define VL_HASH_CASE(name, algo, size)                                                  \
    BENCHMARK_CAPTURE(ours, name, algo, size)->Name(#name "/ours");                     \
    BENCHMARK_CAPTURE(gcrypt, name, algo, size)->Name(#name "/gcrypt");                 \
    BENCHMARK_CAPTURE(engine, name, algo, size)->Name(#name "/gost-engine")

VL_HASH_CASE(streebog256_64B, kStreebog256, 64);
VL_HASH_CASE(streebog256_1KiB, kStreebog256, 1024);
VL_HASH_CASE(streebog256_16KiB, kStreebog256, 16384);
VL_HASH_CASE(streebog512_64B, kStreebog512, 64);
VL_HASH_CASE(streebog512_1KiB, kStreebog512, 1024);
VL_HASH_CASE(streebog512_16KiB, kStreebog512, 16384);
VL_HASH_CASE(gost94_16KiB, kGost94, 16384);

}  // namespace
