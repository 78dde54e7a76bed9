// Reads a fuzz input as a sequence of fields. Past the end every field is
// zero or empty, so a target never reads beyond the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
    // Up to n bytes (fewer at the end of the input).
    std::vector<std::uint8_t> bytes(std::size_t n) {
        const std::size_t take = n < remaining() ? n : remaining();
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + take);
        pos_ += take;
        return out;
    }
    // Exactly n bytes, zero-padded at the end of the input.
    std::vector<std::uint8_t> padded(std::size_t n) {
        std::vector<std::uint8_t> out = bytes(n);
        out.resize(n, 0);
        return out;
    }
    std::vector<std::uint8_t> rest() { return bytes(remaining()); }
    std::string restText() {
        const std::vector<std::uint8_t> b = rest();
        return std::string(b.begin(), b.end());
    }
    std::size_t remaining() const { return size_ - pos_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzzsupport
