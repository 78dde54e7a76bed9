// The generic CTR_DRBG code with AES-256 plugged in, against OpenSSL's own
// CTR-DRBG (AES-256, derivation function) fed the same entropy, nonce,
// personalisation and additional input through a TEST-RAND parent.
//
// What OpenSSL consumes, found by experiment on OpenSSL 3.0:
// - the TEST-RAND parent hands over its whole entropy buffer on every request
//   and its whole nonce buffer at instantiation (without a nonce the
//   instantiation fails);
// - a null personalisation pointer makes OpenSSL use a default string of its
//   own, so an empty personalisation is passed as a non-null pointer;
// - entropy given to EVP_RAND_reseed directly is followed by a second reseed
//   from the parent on the next generate, so new entropy goes through the
//   parent instead;
// - a request of 0 bytes leaves OpenSSL's state alone, while ours runs the
//   closing update as the mask generator requires: not compared.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "vlcrypt/drbg_core.h"

#include "testing/hex.h"

#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vltest::Bytes;
using vltest::toHex;

struct Aes256 {
    struct Schedule {
        AES_KEY key;
    };
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kKeySize = 32;
    static void set_key(Schedule &s, const std::uint8_t key[32]) { AES_set_encrypt_key(key, 256, &s.key); }
    static void encrypt(const Schedule &s, const std::uint8_t in[16], std::uint8_t out[16]) {
        AES_encrypt(in, out, &s.key);
    }
};

using OurDrbg = vlcrypt::CtrDrbgCore<Aes256>;

[[noreturn]] void fail(const char *call) {
    char text[256] = "no OpenSSL error";
    if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
    throw std::runtime_error(std::string(call) + " failed: " + text);
}

const unsigned char *nonNull(const Bytes &b) {
    static const unsigned char kEmpty[1] = {0};
    return b.empty() ? kEmpty : b.data();
}

class OpensslCtrDrbg {
public:
    OpensslCtrDrbg(const Bytes &entropy, const Bytes &nonce, const Bytes &personalisation) {
        EVP_RAND *test = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
        EVP_RAND *ctr = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
        if (!test || !ctr) fail("EVP_RAND_fetch");
        parent_ = EVP_RAND_CTX_new(test, nullptr);
        drbg_ = parent_ ? EVP_RAND_CTX_new(ctr, parent_) : nullptr;
        EVP_RAND_free(test);
        EVP_RAND_free(ctr);
        if (!drbg_) fail("EVP_RAND_CTX_new");

        unsigned strength = kStrength;
        OSSL_PARAM parent_params[] = {
            OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, const_cast<unsigned char *>(entropy.data()),
                                              entropy.size()),
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, const_cast<unsigned char *>(nonce.data()),
                                              nonce.size()),
            OSSL_PARAM_construct_end()};
        if (!EVP_RAND_instantiate(parent_, kStrength, 0, nullptr, 0, parent_params)) fail("EVP_RAND_instantiate");

        // Automatic reseeds off: only the reseeds the test asks for happen.
        char cipher[] = "AES-256-CTR";
        int use_df = 1;
        unsigned reseed_requests = 0;
        std::uint64_t reseed_interval = 0;
        OSSL_PARAM drbg_params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                                    OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &use_df),
                                    OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &reseed_requests),
                                    OSSL_PARAM_construct_uint64(OSSL_DRBG_PARAM_RESEED_TIME_INTERVAL, &reseed_interval),
                                    OSSL_PARAM_construct_end()};
        if (!EVP_RAND_instantiate(drbg_, kStrength, 0, nonNull(personalisation), personalisation.size(), drbg_params))
            fail("EVP_RAND_instantiate");
    }
    ~OpensslCtrDrbg() {
        EVP_RAND_CTX_free(drbg_);
        EVP_RAND_CTX_free(parent_);
    }
    OpensslCtrDrbg(const OpensslCtrDrbg &) = delete;
    OpensslCtrDrbg &operator=(const OpensslCtrDrbg &) = delete;

    Bytes generate(std::size_t n) {
        Bytes out(n);
        if (!EVP_RAND_generate(drbg_, out.data(), n, kStrength, 0, nullptr, 0)) fail("EVP_RAND_generate");
        return out;
    }

    void reseed(const Bytes &entropy, const Bytes &additional) {
        OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                                 const_cast<unsigned char *>(entropy.data()),
                                                                 entropy.size()),
                               OSSL_PARAM_construct_end()};
        if (!EVP_RAND_CTX_set_params(parent_, params)) fail("EVP_RAND_CTX_set_params");
        if (!EVP_RAND_reseed(drbg_, 0, nullptr, 0, nonNull(additional), additional.size())) fail("EVP_RAND_reseed");
    }

private:
    static constexpr unsigned kStrength = 256;
    EVP_RAND_CTX *parent_ = nullptr;
    EVP_RAND_CTX *drbg_ = nullptr;
};

Bytes concat(std::initializer_list<const Bytes *> parts) {
    Bytes out;
    for (const Bytes *p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

Bytes ourOutput(OurDrbg &drbg, std::size_t n) {
    Bytes out(n);
    drbg.generate(out.data(), n);
    return out;
}

// One instantiation, a run of requests, a reseed, more requests.
struct Scenario {
    Bytes entropy, nonce, personalisation;
    std::vector<std::size_t> requests;
    Bytes reseed_entropy, additional;
    std::vector<std::size_t> requests_after_reseed;
};

void expectSameStream(const Scenario &s, const std::string &what) {
    SCOPED_TRACE(what);
    OpensslCtrDrbg peer(s.entropy, s.nonce, s.personalisation);
    OurDrbg ours;
    Bytes material = concat({&s.entropy, &s.nonce, &s.personalisation});
    ours.instantiate(material.data(), material.size());
    for (std::size_t n : s.requests) ASSERT_EQ(toHex(ourOutput(ours, n)), toHex(peer.generate(n))) << n << " bytes";

    peer.reseed(s.reseed_entropy, s.additional);
    Bytes reseed_material = concat({&s.reseed_entropy, &s.additional});
    ours.reseed(reseed_material.data(), reseed_material.size());
    for (std::size_t n : s.requests_after_reseed)
        ASSERT_EQ(toHex(ourOutput(ours, n)), toHex(peer.generate(n))) << n << " bytes after the reseed";
}

TEST(CtrDrbgPeer, MaskGeneratorShapedSeedingAndReseedMatchOpenssl) {
    // The library's own shapes: 32 bytes of entropy, an 8-byte time, "vl_crypt";
    // the cipher mask draws; a reseed with 32 bytes and 16 of additional input.
    Scenario s;
    s.entropy = vltest::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    s.nonce = vltest::fromHex("5f3c216600000000");
    s.personalisation = Bytes{'v', 'l', '_', 'c', 'r', 'y', 'p', 't'};
    s.requests = {48, 160, 128, 4, 64, 17, 1};
    s.reseed_entropy = vltest::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    s.additional = vltest::fromHex("78563412" "00f0ffee7f000000" "00000000");
    s.requests_after_reseed = {160, 128, 4, 64};
    expectSameStream(s, "mask generator shapes");
}

TEST(CtrDrbgPeer, RandomSeedsLengthsAndReseedsMatchOpenssl) {
    std::mt19937 rng(20240601);
    auto random = [&](std::size_t n) {
        Bytes b(n);
        for (auto &x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    };
    auto between = [&](std::size_t lo, std::size_t hi) { return lo + rng() % (hi - lo + 1); };
    const std::vector<std::size_t> requests = {1, 15, 16, 17, 31, 32, 33, 48, 100, 1000, 4096};
    for (int round = 0; round < 16; ++round) {
        Scenario s;
        s.entropy = random(between(32, 64));
        s.nonce = random(between(8, 32));
        s.personalisation = random(round % 4 == 0 ? 0 : between(1, 64));
        s.requests = requests;
        if (round == 0) s.requests.push_back(65536);  // OpenSSL's largest single request
        s.reseed_entropy = random(between(32, 64));
        s.additional = random(round % 3 == 0 ? 0 : between(1, 64));
        s.requests_after_reseed = {77, 16, 5};
        expectSameStream(s, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
