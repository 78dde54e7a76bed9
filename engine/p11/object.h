// Engine wrappers of PKCS#11 objects: a session reference and an object
// handle. Destroying the wrapper leaves the token object alone; only
// destroy_on_token() removes it.
#pragma once

#include <cstddef>
#include <memory>

#include <openssl/crypto.h>

#include "engine/p11/sess.h"

// Bytes read from a token, cleansed when they go (values may be secret).
class vl_eng_p11_bytes {
public:
    vl_eng_p11_bytes() = default;
    vl_eng_p11_bytes(unsigned char *data, std::size_t len) : data_(data), len_(len) {}
    ~vl_eng_p11_bytes() { OPENSSL_clear_free(data_, len_); }
    vl_eng_p11_bytes(vl_eng_p11_bytes &&other) noexcept : data_(other.data_), len_(other.len_) {
        other.data_ = nullptr;
        other.len_ = 0;
    }
    vl_eng_p11_bytes &operator=(vl_eng_p11_bytes &&other) noexcept {
        if (this != &other) {
            OPENSSL_clear_free(data_, len_);
            data_ = other.data_;
            len_ = other.len_;
            other.data_ = nullptr;
            other.len_ = 0;
        }
        return *this;
    }

    explicit operator bool() const { return data_ != nullptr; }
    const unsigned char *data() const { return data_; }
    std::size_t size() const { return len_; }

private:
    unsigned char *data_ = nullptr;
    std::size_t len_ = 0;
};

// Attribute readers; they do not lock (their callers hold the session lock).
int vl_eng_p11_read_ulong_attr(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type,
                               CK_ULONG *value);
// Asks for the length, then reads into a new buffer; an empty result on failure.
vl_eng_p11_bytes vl_eng_p11_read_bytes_attr(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle,
                                            CK_ATTRIBUTE_TYPE type);

class vl_eng_p11_object {
public:
    // Destroy: drops the session reference.
    virtual ~vl_eng_p11_object();
    vl_eng_p11_object(const vl_eng_p11_object &) = delete;
    vl_eng_p11_object &operator=(const vl_eng_p11_object &) = delete;

    // Under the session lock the handle becomes 0; the token object stays.
    int forget_handle();
    // Under the session lock C_DestroyObject; the handle becomes 0 when that
    // worked. 1 only when locking, destroying and unlocking all worked.
    int destroy_on_token();

    vl_eng_p11_session *session() const { return session_; }
    CK_OBJECT_HANDLE handle() const { return handle_; }

protected:
    // Takes a reference on `session`.
    vl_eng_p11_object(vl_eng_p11_session *session, CK_OBJECT_HANDLE handle);

private:
    vl_eng_p11_session *session_;
    CK_OBJECT_HANDLE handle_;
};
