/*
 * Searches, compares and slices byte views by length, without relying on a terminating zero or
 * copying any bytes.
 */
#include "engine/standalone/basic_string.h"

std::size_t vl_eng_string_view::find_first_of(vl_eng_string_view chars, std::size_t from) const {
    for (std::size_t i = from; i < size; ++i)
        if (std::memchr(chars.data, data[i], chars.size) != nullptr) return i;
    return npos;
}

bool vl_eng_string_view::starts_with(vl_eng_string_view prefix) const {
    return prefix.size <= size && (prefix.size == 0 || std::memcmp(data, prefix.data, prefix.size) == 0);
}

bool vl_eng_string_view::operator==(vl_eng_string_view other) const {
    return size == other.size && (size == 0 || std::memcmp(data, other.data, size) == 0);
}

vl_eng_string_view vl_eng_string_view::sub(std::size_t pos, std::size_t n) const {
    if (pos > size) pos = size;
    // Compared by subtraction because pos + n would wrap for the default npos. On 5 bytes, sub(3)
    // gives 2.
    if (n > size - pos) n = size - pos;
    return {data + pos, n};
}
