#pragma once
// PIN and PUK digits drawn from the token's random bytes.
#include <cstddef>
#include <string>

// One decimal digit per byte: '0' + (byte mod 10), the byte taken unsigned.
std::string decimalDigits(const unsigned char *bytes, std::size_t count);
