// PINs never rest on the bus in the clear: each is kept as a salted
// PBKDF2-HMAC-SHA256 hash, "salt-hex:hash-hex".
#pragma once

#include <cstddef>
#include <string>

namespace tokenbus {

std::string hashPin(const unsigned char *pin, std::size_t len);
inline std::string hashPin(const std::string &pin) {
    return hashPin(reinterpret_cast<const unsigned char *>(pin.data()), pin.size());
}

// Compares in constant time; false for a malformed stored value.
bool pinMatches(const std::string &stored, const unsigned char *pin, std::size_t len);

}  // namespace tokenbus
