/*
 * Builds PKCS#11 attribute lists in three heap blocks: the attributes, the offset of each value,
 * and the value bytes. Each add goes through reserve, which may move the blocks, and then appends.
 * Offsets are the lasting record of where a value sits; the pValue pointers are recomputed from
 * them after a move or a copy.
 */
#include "engine/p11/template.h"

#include <cstring>

#include <openssl/crypto.h>

#include "engine/err.h"

namespace {

// Libraries read number values in place as CK_ULONGs (8 bytes here).
constexpr std::size_t kAlignment = alignof(CK_ULONG);

// Rounds up to a multiple of the alignment: with 8, 13 becomes 20 / 8 * 8 = 16, and 16 stays 16.
std::size_t aligned(std::size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

// Doubles `capacity` (from `initial`) until it holds `needed`.
std::size_t grownCapacity(std::size_t capacity, std::size_t needed, std::size_t initial) {
    if (capacity == 0) capacity = initial;
    while (capacity < needed) capacity *= 2;
    return capacity;
}

}  // namespace

vl_eng_p11_template::~vl_eng_p11_template() {
    OPENSSL_free(attrs_);
    OPENSSL_free(offsets_);
    OPENSSL_free(values_);
}

int vl_eng_p11_template::reserve(std::size_t attrs, std::size_t value_bytes) {
    bool ok = true;
    if (attrs > attr_capacity_) {
        std::size_t capacity = grownCapacity(attr_capacity_, attrs, 4);
        // Each block that was reallocated is stored at once, since its old pointer is dead. The
        // capacity is raised after both succeed, so a failure on the second leaves a larger block
        // under the old, still valid capacity.
        auto *a = static_cast<CK_ATTRIBUTE *>(OPENSSL_realloc(attrs_, capacity * sizeof(CK_ATTRIBUTE)));
        if (a != nullptr) attrs_ = a;
        auto *o = a != nullptr ? static_cast<std::size_t *>(OPENSSL_realloc(offsets_, capacity * sizeof(std::size_t)))
                               : nullptr;
        if (o != nullptr) offsets_ = o;
        ok = o != nullptr;
        if (ok) attr_capacity_ = capacity;
    }
    if (ok && value_bytes > value_capacity_) {
        std::size_t capacity = grownCapacity(value_capacity_, value_bytes, 64);
        auto *v = static_cast<unsigned char *>(OPENSSL_realloc(values_, capacity));
        ok = v != nullptr;
        if (ok) {
            values_ = v;
            value_capacity_ = capacity;
            repoint();
        }
    }
    if (!ok) VL_ENG_ERR(VL_ENG_F_FILL_P11_TEMPLATE, ERR_R_MALLOC_FAILURE);
    return ok;
}

// The values moved with their buffer: point the attributes at them again.
void vl_eng_p11_template::repoint() {
    for (std::size_t i = 0; i < count_; ++i) attrs_[i].pValue = values_ + offsets_[i];
}

int vl_eng_p11_template::add_bytes(CK_ATTRIBUTE_TYPE type, const void *value, std::size_t len) {
    // With 13 bytes used, the next value starts at 16; the gap counts towards the space reserved.
    const std::size_t offset = aligned(used_);
    if (!reserve(count_ + 1, offset + len)) return 0;
    if (len != 0) std::memcpy(values_ + offset, value, len);
    offsets_[count_] = offset;
    attrs_[count_] = CK_ATTRIBUTE{type, values_ + offset, static_cast<CK_ULONG>(len)};
    ++count_;
    used_ = offset + len;
    return 1;
}

int vl_eng_p11_template::add_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    return add_bytes(type, &value, sizeof value);
}

int vl_eng_p11_template::copy_from(const vl_eng_p11_template &other) {
    if (this == &other) return 1;
    if (!reserve(other.count_, other.used_)) return 0;
    count_ = other.count_;
    used_ = other.used_;
    if (count_ != 0) {
        std::memcpy(attrs_, other.attrs_, count_ * sizeof(CK_ATTRIBUTE));
        std::memcpy(offsets_, other.offsets_, count_ * sizeof(std::size_t));
    }
    if (used_ != 0) std::memcpy(values_, other.values_, used_);
    // The copied attributes still point into the other template's buffer until this runs.
    repoint();
    return 1;
}
