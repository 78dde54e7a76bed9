// The engine's ciphers through OpenSSL's EVP interface, as `openssl speed
// -evp <cipher> -bytes 16384` (and 64) runs them: one context, one update per
// iteration. Two kinds of case:
//   <cipher>_evp_<size>/ours against /gost-engine: our engine against
//     Debian's GOST engine on the eleven ciphers both offer;
//   <cipher>_evp_cost_<size>/ours against /direct: our EVP path against the
//     software library called directly with the same parameters, so the
//     table's ratio is what the EVP layer keeps of the direct throughput.
#include "bench/library.h"
#include "bench/peers.h"
#include "engine/engine.h"

#include <benchmark/benchmark.h>
#include <openssl/engine.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xce, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};

struct Cipher {
    const char *name;
    int nid;
    int type;  // the software library's cipher type and mode, as the engine chooses them
    int mode;
    std::size_t iv;
};

const Cipher kShared[] = {
    {"gost89", NID_id_Gost28147_89, VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MODE_CFB, 8},
    {"gost89-cnt", NID_gost89_cnt, VL_CRYPT_CIPHER_GOST89_CPRO_A, VL_CRYPT_MODE_CNT, 8},
    {"gost89-cnt-12", NID_gost89_cnt_12, VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MODE_CNT, 8},
    {"gost89-cbc", NID_gost89_cbc, VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MODE_CBC, 8},
    {"kuznyechik-ecb", NID_kuznyechik_ecb, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_ECB, 0},
    {"kuznyechik-cbc", NID_kuznyechik_cbc, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CBC, 16},
    {"kuznyechik-cfb", NID_kuznyechik_cfb, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CFB, 16},
    {"kuznyechik-ofb", NID_kuznyechik_ofb, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_OFB, 16},
    {"kuznyechik-ctr", NID_kuznyechik_ctr, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CTR, 8},
    {"magma-cbc", NID_magma_cbc, VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MODE_CBC, 8},
    {"magma-ctr", NID_magma_ctr, VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MODE_CTR, 4},
};

// Our engine bound in this process beside Debian's; neither is made the
// default for ciphers, each context names its engine.
ENGINE *ourEngine() {
    static ENGINE *engine = [] {
        ENGINE *e = ENGINE_new();
        if (e == nullptr || !vl_eng_bind(e, 0) || !ENGINE_init(e)) return static_cast<ENGINE *>(nullptr);
        return e;
    }();
    return engine;
}

void setBytes(benchmark::State &state, std::size_t size) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void evp(benchmark::State &state, ENGINE *e, const Cipher &c, std::size_t size) {
    const EVP_CIPHER *cipher = e != nullptr ? ENGINE_get_cipher(e, c.nid) : nullptr;
    if (cipher == nullptr) {
        state.SkipWithError("cipher not offered by the engine");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, e, kKey, c.iv ? kIv : nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> buf(size, 0x5a);
    int len = 0;
    for (auto _ : state) {
        if (EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size())) != 1) {
            state.SkipWithError("update failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state, size);
    EVP_CIPHER_CTX_free(ctx);
}

void direct(benchmark::State &state, const Cipher &c, std::size_t size) {
    vl_crypt_cipher_ctx *ctx = nullptr;
    vl_crypt_cipher_params p{};
    p.mode = static_cast<uint32_t>(c.mode);
    p.iv = c.iv ? kIv : nullptr;
    p.iv_len = static_cast<uint32_t>(c.iv);
    if (vl_crypt_cipher_create(vlbench::library(), c.type, &ctx) != VL_CRYPT_OK ||
        vl_crypt_cipher_encrypt_init(ctx, kKey, sizeof kKey, &p) != VL_CRYPT_OK) {
        vl_crypt_cipher_destroy(ctx);
        state.SkipWithError("init failed");
        return;
    }
    std::vector<unsigned char> buf(size, 0x5a);
    for (auto _ : state) {
        vl_crypt_cipher_encrypt_in_place(ctx, buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state, size);
    vl_crypt_cipher_clear(ctx);
    vl_crypt_cipher_destroy(ctx);
}

const bool registered = [] {
    for (std::size_t size : {std::size_t{16384}, std::size_t{64}}) {
        const std::string suffix = size == 16384 ? "_16KiB" : "_64B";
        for (const Cipher &c : kShared) {
            const std::string name = std::string(c.name) + "_evp" + suffix;
            benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                         [&c, size](benchmark::State &s) { evp(s, ourEngine(), c, size); });
            benchmark::RegisterBenchmark((name + "/gost-engine").c_str(),
                                         [&c, size](benchmark::State &s) { evp(s, vlbench::gostEngine(), c, size); });
            const std::string cost = std::string(c.name) + "_evp_cost" + suffix;
            benchmark::RegisterBenchmark((cost + "/ours").c_str(),
                                         [&c, size](benchmark::State &s) { evp(s, ourEngine(), c, size); });
            benchmark::RegisterBenchmark((cost + "/direct").c_str(),
                                         [&c, size](benchmark::State &s) { direct(s, c, size); });
        }
    }
    return true;
}();

}  // namespace
