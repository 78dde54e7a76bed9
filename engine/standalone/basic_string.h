// Byte strings of standalone mode: a view (pointer and length) and a growing
// string with a terminating zero whose allocation failures are results, not
// exceptions. string.h and secure_string.h name the two kinds of storage.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

struct vl_eng_string_view {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    const char *data = nullptr;
    std::size_t size = 0;

    vl_eng_string_view() = default;
    vl_eng_string_view(const char *d, std::size_t n) : data(d), size(n) {}
    // A zero-terminated text (not for data that may hold zero bytes).
    static vl_eng_string_view of(const char *text) { return {text, text != nullptr ? std::strlen(text) : 0}; }

    bool empty() const { return size == 0; }
    // The first position at or after `from` of any of `chars`, or npos.
    std::size_t find_first_of(vl_eng_string_view chars, std::size_t from = 0) const;
    bool starts_with(vl_eng_string_view prefix) const;
    bool operator==(vl_eng_string_view other) const;
    // At most `n` bytes from `pos` (clamped to the view).
    vl_eng_string_view sub(std::size_t pos, std::size_t n = npos) const;
};

// `Cleansed` strings overwrite their storage whenever it is freed or regrown.
template <bool Cleansed>
class vl_eng_basic_string {
public:
    vl_eng_basic_string() = default;
    ~vl_eng_basic_string() { release(data_, capacity_); }
    vl_eng_basic_string(vl_eng_basic_string &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    vl_eng_basic_string &operator=(vl_eng_basic_string &&other) noexcept {
        if (this != &other) {
            release(data_, capacity_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    vl_eng_basic_string(const vl_eng_basic_string &) = delete;
    vl_eng_basic_string &operator=(const vl_eng_basic_string &) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Never null: an empty string without storage reads as "".
    const char *data() const { return data_ != nullptr ? data_ : ""; }
    // The writable storage: null until the first set_length or assign.
    char *buffer() { return data_; }
    vl_eng_string_view view() const { return {data(), size_}; }

    // Sets the length; new bytes are zero and a zero always follows the
    // last byte. False when memory runs out (the string is unchanged).
    bool set_length(std::size_t n) {
        if (n + 1 > capacity_) {
            std::size_t capacity = capacity_ ? capacity_ : 16;
            while (capacity < n + 1) capacity *= 2;
            auto *grown = static_cast<char *>(OPENSSL_zalloc(capacity));
            if (grown == nullptr) return false;
            if (data_ != nullptr) std::memcpy(grown, data_, size_);
            release(data_, capacity_);
            data_ = grown;
            capacity_ = capacity;
        }
        if (n > size_) std::memset(data_ + size_, 0, n - size_);
        size_ = n;
        data_[size_] = '\0';
        return true;
    }
    void set(std::size_t pos, char c) { data_[pos] = c; }
    bool assign(vl_eng_string_view v) {
        if (!set_length(v.size)) return false;
        if (v.size != 0) std::memcpy(data_, v.data, v.size);
        return true;
    }

private:
    static void release(char *p, std::size_t capacity) {
        if (Cleansed)
            OPENSSL_clear_free(p, capacity);
        else
            OPENSSL_free(p);
    }

    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
