// A heap buffer for engine callbacks: allocation failure is a null buffer, not
// an exception, and the bytes are cleansed before they are freed.
#pragma once

#include <cstddef>

#include <openssl/crypto.h>

class vl_eng_buffer {
public:
    explicit vl_eng_buffer(std::size_t size)
        : data_(static_cast<unsigned char *>(OPENSSL_zalloc(size ? size : 1))), size_(size) {}
    ~vl_eng_buffer() { OPENSSL_clear_free(data_, size_); }
    vl_eng_buffer(const vl_eng_buffer &) = delete;
    vl_eng_buffer &operator=(const vl_eng_buffer &) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char *data_;
    std::size_t size_;
};
