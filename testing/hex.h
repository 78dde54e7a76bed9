#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vltest {

using Bytes = std::vector<std::uint8_t>;

// Accepts upper or lower case and ignores spaces, colons and line breaks.
Bytes fromHex(std::string_view hex);
std::string toHex(const std::uint8_t *data, std::size_t len);
std::string toHex(const Bytes &bytes);
Bytes reversed(Bytes bytes);

}  // namespace vltest
