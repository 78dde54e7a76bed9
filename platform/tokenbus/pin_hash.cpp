// SHA-256's own context is what makes PBKDF2 fast here (see derive); OpenSSL
// 3 marks that interface deprecated. This file is compiled on its own, so
// that the definition comes before any OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/tokenbus/pin_hash.h"

#include "platform/tokenbus/token_bus.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tokenbus {

namespace {

constexpr int kIterations = 1000;  // a simulated token: enough to keep the file from giving PINs away
constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kHashLen = 32;

std::string toHex(const std::uint8_t *p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool fromHex(const std::string &s, std::vector<std::uint8_t> &out) {
    if (s.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = nib(s[i]), lo = nib(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// PBKDF2-HMAC-SHA256 (RFC 8018) for one block of output, the same value as
// OpenSSL's PKCS5_PBKDF2_HMAC. That one copies a whole HMAC context, with an
// allocation, for every iteration: four times the time, and every token
// operation checks or sets PINs. Here the keyed inner and outer SHA-256
// states are made once and copied as plain structures.
void derive(const unsigned char *pin, std::size_t len, const std::uint8_t *salt, std::uint8_t *out) {
    constexpr std::size_t kBlock = 64;
    std::uint8_t key[kBlock] = {};
    if (len > kBlock) {
        SHA256(pin, len, key);
    } else if (len > 0) {
        std::memcpy(key, pin, len);
    }
    std::uint8_t innerPad[kBlock], outerPad[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
        innerPad[i] = key[i] ^ 0x36;
        outerPad[i] = key[i] ^ 0x5c;
    }
    SHA256_CTX inner, outer, work;
    SHA256_Init(&inner);
    SHA256_Update(&inner, innerPad, kBlock);
    SHA256_Init(&outer);
    SHA256_Update(&outer, outerPad, kBlock);
    static const std::uint8_t firstBlock[4] = {0, 0, 0, 1};
    std::uint8_t u[kHashLen];
    work = inner;
    SHA256_Update(&work, salt, kSaltLen);
    SHA256_Update(&work, firstBlock, sizeof firstBlock);
    SHA256_Final(u, &work);
    work = outer;
    SHA256_Update(&work, u, kHashLen);
    SHA256_Final(u, &work);
    std::memcpy(out, u, kHashLen);
    for (int round = 1; round < kIterations; ++round) {
        work = inner;
        SHA256_Update(&work, u, kHashLen);
        SHA256_Final(u, &work);
        work = outer;
        SHA256_Update(&work, u, kHashLen);
        SHA256_Final(u, &work);
        for (std::size_t i = 0; i < kHashLen; ++i) out[i] ^= u[i];
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(innerPad, sizeof innerPad);
    OPENSSL_cleanse(outerPad, sizeof outerPad);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&work, sizeof work);
}

}  // namespace

std::string hashPin(const unsigned char *pin, std::size_t len) {
    std::uint8_t salt[kSaltLen];
    std::uint8_t hash[kHashLen];
    if (RAND_bytes(salt, kSaltLen) != 1) throw BusError("no random salt");
    derive(pin, len, salt, hash);
    return toHex(salt, kSaltLen) + ":" + toHex(hash, kHashLen);
}

bool pinMatches(const std::string &stored, const unsigned char *pin, std::size_t len) {
    auto colon = stored.find(':');
    std::vector<std::uint8_t> salt, expected;
    if (colon == std::string::npos || !fromHex(stored.substr(0, colon), salt) ||
        !fromHex(stored.substr(colon + 1), expected) || salt.size() != kSaltLen || expected.size() != kHashLen)
        return false;
    std::uint8_t hash[kHashLen];
    derive(pin, len, salt.data(), hash);
    bool same = CRYPTO_memcmp(hash, expected.data(), kHashLen) == 0;
    OPENSSL_cleanse(hash, kHashLen);
    return same;
}

}  // namespace tokenbus
