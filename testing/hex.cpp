/*
 * Converts between bytes and hex text for test data. Malformed input throws, so a typo in a test
 * vector cannot pass as shorter data.
 */
#include "testing/hex.h"

#include <algorithm>
#include <stdexcept>

namespace vltest {

// Gives 0 to 15, or -1 for a character that is not a hex digit.
static int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Bytes fromHex(std::string_view hex) {
    Bytes out;
    // The first digit of a pair waits here; -1 means none is waiting. For "4a", 4 waits, then 4 <<
    // 4 | 10 gives 0x4a. Separators may even split a pair.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == ':' || c == '\n' || c == '\r' || c == '\t') continue;
        int v = nibble(c);
        if (v < 0) throw std::invalid_argument("bad hex digit in test data");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in test data");
    return out;
}

std::string toHex(const std::uint8_t *data, std::size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string toHex(const Bytes &bytes) { return toHex(bytes.data(), bytes.size()); }

// Works on its own copy, so the caller's bytes keep their order.
Bytes reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

}  // namespace vltest
