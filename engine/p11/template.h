// A PKCS#11 search template that owns copies of its values: a growing list
// of attributes whose values sit, aligned for a CK_ULONG, in one buffer of
// the template. Allocation failures push "fill_p11_template" / malloc failure.
#pragma once

#include <cstddef>

#include "platform/vlpkcs11ext/vlpkcs11ext.h"

class vl_eng_p11_template {
public:
    vl_eng_p11_template() = default;
    ~vl_eng_p11_template();
    vl_eng_p11_template(const vl_eng_p11_template &) = delete;
    vl_eng_p11_template &operator=(const vl_eng_p11_template &) = delete;

    CK_ULONG count() const { return static_cast<CK_ULONG>(count_); }
    // The attributes, valid until the next change of the template.
    CK_ATTRIBUTE_PTR attributes() const { return attrs_; }

    int add_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    int add_bytes(CK_ATTRIBUTE_TYPE type, const void *value, std::size_t len);
    // Replaces this template's contents by a copy of `other`'s; 1 or 0.
    int copy_from(const vl_eng_p11_template &other);

private:
    int reserve(std::size_t attrs, std::size_t value_bytes);
    void repoint();

    CK_ATTRIBUTE *attrs_ = nullptr;
    std::size_t *offsets_ = nullptr;  // of each value in values_
    std::size_t count_ = 0;
    std::size_t attr_capacity_ = 0;
    unsigned char *values_ = nullptr;
    std::size_t used_ = 0;
    std::size_t value_capacity_ = 0;
};
