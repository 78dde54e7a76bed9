// Block ciphers, modes and MACs on 16 KiB buffers: ours against Debian's GOST
// engine (through EVP) and libgcrypt.
#include "bench/library.h"
#include "bench/peers.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace {

// Times encryption and MAC computation over one fixed-size buffer in three libraries, so that
// their throughputs can be set side by side. Each function finds its algorithm, prepares what the
// loop needs, runs the loop and reports the bytes handled; the registrations at the end supply
// algorithm, mode and lengths. The cipher functions set key and IV once and let the context run on
// from one iteration to the next, while the MAC functions key and finish a whole message per
// iteration. A peer that does not offer an algorithm has its case skipped with a message, and the
// rest still run.
constexpr std::size_t kSize = 16384;
const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Users take a prefix of this: our Magma CTR case passes 4 bytes, our Kuznyechik CTR case 8, and
// EVP reads as many as the cipher's IV length.
const unsigned char kIv[16] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xce, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};

// The benchmark library divides this total by the measured time; 1000 iterations report 1000 *
// 16384 = 16,384,000 bytes.
void setBytes(benchmark::State &state) { state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize)); }

// Ours: one initialisation, then 16 KiB per iteration through the same context.
void ours(benchmark::State &state, int type, int mode, std::size_t iv_len) {
    vl_crypt_cipher_ctx *c = nullptr;
    vl_crypt_cipher_create(vlbench::library(), type, &c);
    vl_crypt_cipher_params p{};
    p.mode = static_cast<uint32_t>(mode);
    // ECB cases pass an iv_len of 0, which becomes a null IV.
    p.iv = iv_len ? kIv : nullptr;
    p.iv_len = static_cast<uint32_t>(iv_len);
    if (vl_crypt_cipher_encrypt_init(c, kKey, 32, &p) != VL_CRYPT_OK) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<unsigned char> buf(kSize, 0x5a);
    for (auto _ : state) {
        // The output overwrites the input, so each iteration encrypts the previous one's
        // ciphertext and no copy or refill is timed.
        vl_crypt_cipher_encrypt_in_place(c, buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state);
    vl_crypt_cipher_clear(c);
    vl_crypt_cipher_destroy(c);
}

void engine(benchmark::State &state, const char *name, bool with_iv) {
    ENGINE *e = vlbench::gostEngine();
    // The engine itself is asked for the cipher, so an implementation from elsewhere cannot be
    // measured by mistake. A null engine gives a null cipher and ends in the same skip.
    const EVP_CIPHER *cipher = e ? ENGINE_get_cipher(e, OBJ_txt2nid(name)) : nullptr;
    if (!cipher) {
        state.SkipWithError("cipher not offered by the engine");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, e, kKey, with_iv ? kIv : nullptr);
    // The buffer is 1024 blocks of 16 bytes or 2048 of 8, so each update handles whole blocks, and
    // no final call follows that could add padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> buf(kSize, 0x5a);
    int len = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state);
    EVP_CIPHER_CTX_free(ctx);
}

// libgcrypt's GOST 28147-89 with the param-Z S-boxes does Magma's work.
void gcrypt(benchmark::State &state, int algo, int mode, std::size_t iv_len) {
    vlbench::initGcrypt();
    gcry_cipher_hd_t h;
    if (gcry_cipher_open(&h, algo, mode, 0) != 0) {
        state.SkipWithError("gcry_cipher_open failed");
        return;
    }
    const char *oid = "1.2.643.7.1.2.5.1.1";
    gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(oid), std::strlen(oid));
    gcry_cipher_setkey(h, kKey, 32);
    // libgcrypt wants the full 8-byte counter block here, whereas our Magma CTR case passes a
    // 4-byte IV; the starting counters need not match, as only time is compared. This branch
    // ignores iv_len, and for ECB, where it is 0, neither call is made.
    if (mode == GCRY_CIPHER_MODE_CTR)
        gcry_cipher_setctr(h, kIv, 8);
    else if (iv_len)
        gcry_cipher_setiv(h, kIv, iv_len);
    std::vector<unsigned char> buf(kSize, 0x5a);
    for (auto _ : state) {
        gcry_cipher_encrypt(h, buf.data(), buf.size(), nullptr, 0);
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state);
    gcry_cipher_close(h);
}

void oursMac(benchmark::State &state, int type, uint32_t key_meshing) {
    vl_crypt_cipher_ctx *c = nullptr;
    vl_crypt_cipher_create(vlbench::library(), type, &c);
    vl_crypt_mac_params p{};
    p.key_meshing = key_meshing;
    std::vector<unsigned char> buf(kSize, 0x5a);
    unsigned char out[16];
    for (auto _ : state) {
        // Initialisation sits inside the loop because every iteration computes a complete MAC, so
        // key setup is part of the time, as it is in engineMac and gcryptMac.
        vl_crypt_mac_init(c, kKey, 32, &p);
        vl_crypt_mac_update(c, buf.data(), buf.size());
        size_t len = sizeof out;
        vl_crypt_mac_final(c, out, &len);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
    vl_crypt_cipher_destroy(c);
}

void engineMac(benchmark::State &state, const char *name) {
    ENGINE *e = vlbench::gostEngine();
    int nid = OBJ_txt2nid(name);
    const EVP_MD *md = e ? ENGINE_get_digest(e, nid) : nullptr;
    // One NID names both the digest and the key type. Each step yields null if the one before it
    // did, so the single check below covers a missing engine, digest or key.
    EVP_PKEY *key = md ? EVP_PKEY_new_mac_key(nid, e, kKey, 32) : nullptr;
    if (!key) {
        state.SkipWithError("MAC not offered by the engine");
        return;
    }
    std::vector<unsigned char> buf(kSize, 0x5a);
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        // Each message gets a new context, so the figure includes its allocation as well as the
        // keyed initialisation.
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        size_t len = sizeof out;
        if (EVP_DigestSignInit(ctx, nullptr, md, e, key) != 1 || EVP_DigestSignUpdate(ctx, buf.data(), buf.size()) != 1 ||
            EVP_DigestSignFinal(ctx, out, &len) != 1) {
            EVP_MD_CTX_free(ctx);
            state.SkipWithError("MAC failed");
            break;
        }
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
    EVP_PKEY_free(key);
}

// libgcrypt's MACs over GOST 28147-89: the MAC mode (without key meshing,
// param-Z S-boxes) and CMAC (its default S-boxes, which cost the same as
// Magma's), the same work as our MAC without meshing and our Magma OMAC.
void gcryptMac(benchmark::State &state, int algo, std::size_t out_len) {
    vlbench::initGcrypt();
    gcry_mac_hd_t h;
    if (gcry_mac_open(&h, algo, 0, nullptr) != 0) {
        state.SkipWithError("gcry_mac_open failed");
        return;
    }
    if (algo == GCRY_MAC_GOST28147_IMIT) {
        const char *oid = "1.2.643.7.1.2.5.1.1";
        gcry_mac_ctl(h, GCRYCTL_SET_SBOX, const_cast<char *>(oid), std::strlen(oid));
    }
    std::vector<unsigned char> buf(kSize, 0x5a);
    unsigned char out[16];
    for (auto _ : state) {
        gcry_mac_reset(h);  // a read ends the message; setkey alone does not restart CMAC
        // The length asked for goes in here: 8 bytes for CMAC and 4 for the MAC mode, both within
        // the 16 of out.
        size_t len = out_len;
        // Setting the key again matches oursMac, which also passes the key on each iteration.
        if (gcry_mac_setkey(h, kKey, 32) != 0 || gcry_mac_write(h, buf.data(), buf.size()) != 0 ||
            gcry_mac_read(h, out, &len) != 0) {
            state.SkipWithError("MAC failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
    gcry_mac_close(h);
}

}  // namespace

// Name replaces the default function/case name, so the second macro argument may repeat. The part
// before the slash is shared by the rivals and the part after it tells them apart.
BENCHMARK_CAPTURE(ours, kuznyechik, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_ECB, 0)->Name("kuznyechik_ecb_16KiB/ours");
BENCHMARK_CAPTURE(engine, kuznyechik, "kuznyechik-ecb", false)->Name("kuznyechik_ecb_16KiB/gost-engine");
// In CTR our IV is half a block: 8 of Kuznyechik's 16 bytes here, 4 of Magma's 8 further down.
BENCHMARK_CAPTURE(ours, kuznyechik, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MODE_CTR, 8)->Name("kuznyechik_ctr_16KiB/ours");
BENCHMARK_CAPTURE(engine, kuznyechik, "kuznyechik-ctr", true)->Name("kuznyechik_ctr_16KiB/gost-engine");
BENCHMARK_CAPTURE(ours, magma, VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MODE_ECB, 0)->Name("magma_ecb_16KiB/ours");
BENCHMARK_CAPTURE(engine, magma, "magma-ecb", false)->Name("magma_ecb_16KiB/gost-engine");
BENCHMARK_CAPTURE(gcrypt, magma, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_ECB, 0)->Name("magma_ecb_16KiB/gcrypt");
BENCHMARK_CAPTURE(ours, magma, VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MODE_CTR, 4)->Name("magma_ctr_16KiB/ours");
BENCHMARK_CAPTURE(engine, magma, "magma-ctr", true)->Name("magma_ctr_16KiB/gost-engine");
BENCHMARK_CAPTURE(gcrypt, magma, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CTR, 8)->Name("magma_ctr_16KiB/gcrypt");
BENCHMARK_CAPTURE(ours, gost89, VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MODE_CFB, 8)->Name("gost89_cfb_meshing_16KiB/ours");
BENCHMARK_CAPTURE(engine, gost89, "gost89", true)->Name("gost89_cfb_meshing_16KiB/gost-engine");
// Only the meshing variant of the algorithm does the same work as the two cases above; the plain
// one serves ECB and CTR.
BENCHMARK_CAPTURE(gcrypt, gost89, GCRY_CIPHER_GOST28147_MESH, GCRY_CIPHER_MODE_CFB, 8)
    ->Name("gost89_cfb_meshing_16KiB/gcrypt");
BENCHMARK_CAPTURE(oursMac, kuznyechik, VL_CRYPT_CIPHER_KUZNYECHIK, VL_CRYPT_MESHING_DEFAULT)
    ->Name("omac_kuznyechik_16KiB/ours");
BENCHMARK_CAPTURE(engineMac, kuznyechik, "kuznyechik-mac")->Name("omac_kuznyechik_16KiB/gost-engine");
BENCHMARK_CAPTURE(oursMac, magma, VL_CRYPT_CIPHER_MAGMA, VL_CRYPT_MESHING_DEFAULT)->Name("omac_magma_16KiB/ours");
BENCHMARK_CAPTURE(engineMac, magma, "magma-mac")->Name("omac_magma_16KiB/gost-engine");
BENCHMARK_CAPTURE(gcryptMac, cmac, GCRY_MAC_CMAC_GOST28147, 8)->Name("omac_magma_16KiB/gcrypt");
// The GOST 28147-89 MAC with CryptoPro key meshing (the default), as the
// engine computes it; libgcrypt does not mesh its MAC, so it is measured
// against ours without meshing.
BENCHMARK_CAPTURE(oursMac, gost89, VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MESHING_DEFAULT)
    ->Name("gost89_mac_meshing_16KiB/ours");
BENCHMARK_CAPTURE(engineMac, gost89, "gost-mac-12")->Name("gost89_mac_meshing_16KiB/gost-engine");
BENCHMARK_CAPTURE(oursMac, gost89, VL_CRYPT_CIPHER_GOST89_Z, VL_CRYPT_MESHING_NONE)->Name("gost89_mac_16KiB/ours");
BENCHMARK_CAPTURE(gcryptMac, imit, GCRY_MAC_GOST28147_IMIT, 4)->Name("gost89_mac_16KiB/gcrypt");
