// Peer-only sanity benchmark so the program has something to run before the
// library's own benchmarks land; shows how a case is named.
#include "bench/peers.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>

#include <vector>

static void streebog256_16KiB_gcrypt(benchmark::State &state) {
    vlbench::initGcrypt();
    std::vector<unsigned char> data(16384, 0x5a);
    unsigned char out[32];
    for (auto _ : state) {
        gcry_md_hash_buffer(GCRY_MD_STRIBOG256, out, data.data(), data.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(streebog256_16KiB_gcrypt)->Name("streebog256_16KiB/gcrypt");
