#include "platform/tokenbus/pin_hash.h"

#include "platform/tokenbus/token_bus.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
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

void derive(const unsigned char *pin, std::size_t len, const std::uint8_t *salt, std::uint8_t *out) {
    static const unsigned char empty = 0;
    if (!PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(len ? pin : &empty), static_cast<int>(len), salt,
                           kSaltLen, kIterations, EVP_sha256(), kHashLen, out))
        throw BusError("PIN hashing failed");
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
