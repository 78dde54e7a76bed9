// Stored PINs are PBKDF2-HMAC-SHA256 values that OpenSSL's own PBKDF2
// reproduces, so buses written before keep working; wrong or malformed
// values never match.
#include "platform/tokenbus/pin_hash.h"
#include "testing/hex.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace {

TEST(PinHash, StoredValueIsOpenSslsPbkdf2OfThePin) {
    // The empty PIN, a short one, the longest a token takes, and ones longer
    // than SHA-256's block, which HMAC hashes first.
    for (const std::string &pin : {std::string(), std::string("12345678"), std::string(32, '7'), std::string(64, 'x'),
                                  std::string(65, 'y'), std::string(200, 'z')}) {
        SCOPED_TRACE(pin.size());
        const auto *bytes = reinterpret_cast<const unsigned char *>(pin.data());
        const std::string stored = tokenbus::hashPin(bytes, pin.size());
        const auto colon = stored.find(':');
        ASSERT_NE(std::string::npos, colon);
        const auto salt = vltest::fromHex(stored.substr(0, colon));
        ASSERT_EQ(16u, salt.size());
        unsigned char expected[32];
        ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                                       1000, EVP_sha256(), sizeof expected, expected));
        EXPECT_EQ(vltest::toHex(expected, sizeof expected), stored.substr(colon + 1));
        EXPECT_TRUE(tokenbus::pinMatches(stored, bytes, pin.size()));
        const std::string other = pin + "1";
        EXPECT_FALSE(tokenbus::pinMatches(stored, reinterpret_cast<const unsigned char *>(other.data()), other.size()));
    }
    const auto *pin = reinterpret_cast<const unsigned char *>("12345678");
    for (const char *malformed : {"", "no colon", "zz:00", "00:00"}) EXPECT_FALSE(tokenbus::pinMatches(malformed, pin, 8));
}

}  // namespace
