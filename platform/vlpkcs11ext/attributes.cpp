/*
 * Keeps an object's attributes as a flat list of types and byte strings, and moves them between
 * callers' templates, stored blobs and read-back buffers. Templates are checked and normalised on
 * the way in, so later code can compare values byte for byte. Lookups are linear and take the
 * first entry of a type, which is why the setters replace or skip rather than add a second.
 * Reading back and searching both ask the same sensitivity test first, so a protected key value is
 * neither returned nor confirmed.
 */
#include "platform/vlpkcs11ext/attributes.h"

#include "vlcrypt/secure_mem.h"

#include <algorithm>
#include <stdexcept>
#include <cstring>

namespace vlp11 {

namespace {

// Types listed here must arrive as exactly one CK_ULONG; fromTemplate takes a type found in
// neither table as a byte string of whatever length it has.
constexpr CK_ATTRIBUTE_TYPE kUlongTypes[] = {
    CKA_CLASS, CKA_KEY_TYPE, CKA_CERTIFICATE_TYPE, CKA_CERTIFICATE_CATEGORY, CKA_HW_FEATURE_TYPE,
    CKA_KEY_GEN_MECHANISM, CKA_VALUE_LEN, CKA_VL_ROOT_HANDLE, CKA_VL_MODEL_REVISION, CKA_VL_FIRMWARE_STATUS,
};

// A flag missing from this table would skip both the one-byte size check and the 0/1
// normalisation, so a stored 1 would not match a template's 0xFF.
constexpr CK_ATTRIBUTE_TYPE kBoolTypes[] = {
    CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_TRUSTED, CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_SIGN, CKA_VERIFY,
    CKA_DERIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN_RECOVER, CKA_VERIFY_RECOVER, CKA_LOCAL,
    CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_AUTHENTICATE, CKA_WRAP_WITH_TRUSTED, CKA_COPYABLE,
    CKA_DESTROYABLE, CKA_VL_VENDOR_OBJECT, CKA_VL_TRUSTED_STORAGE, CKA_VL_BANK_OBJECT, CKA_VL_MODEL_FAMILY,
    CKA_VL_EXPORTABLE,
};

bool isUlongAttribute(CK_ATTRIBUTE_TYPE type) {
    return std::find(std::begin(kUlongTypes), std::end(kUlongTypes), type) != std::end(kUlongTypes);
}

bool isBoolAttribute(CK_ATTRIBUTE_TYPE type) {
    return std::find(std::begin(kBoolTypes), std::end(kBoolTypes), type) != std::end(kBoolTypes);
}

// A fixed little-endian order keeps the framing independent of the host: 0x0102 in 4 bytes becomes
// 02 01 00 00.
void putLe(Bytes &out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t getLe(const Bytes &in, std::size_t &pos, int bytes) {
    if (pos + static_cast<std::size_t>(bytes) > in.size()) throw std::runtime_error("truncated attributes");
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(in[pos + static_cast<std::size_t>(i)]) << (8 * i);
    pos += static_cast<std::size_t>(bytes);
    return v;
}

}  // namespace

Bytes ulongBytes(CK_ULONG value) {
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

void wipe(Bytes &bytes) {
    vlcrypt::secure_zero(bytes.data(), bytes.size());
    bytes.clear();
}

// Vector assignment may free the old buffers without clearing them, so they are wiped first; the
// self-assignment test keeps that wipe from destroying the source.
Attributes &Attributes::operator=(const Attributes &other) {
    if (this != &other) {
        for (auto &a : items_) wipe(a.value);
        items_ = other.items_;
    }
    return *this;
}

Attributes &Attributes::operator=(Attributes &&other) noexcept {
    if (this != &other) {
        for (auto &a : items_) wipe(a.value);
        items_ = std::move(other.items_);
    }
    return *this;
}

Attributes::~Attributes() {
    for (auto &a : items_) wipe(a.value);
}

const Attribute *Attributes::find(CK_ATTRIBUTE_TYPE type) const {
    for (const auto &a : items_)
        if (a.type == type) return &a;
    return nullptr;
}

// Replacing wipes the old bytes before their buffer is released and keeps the entry's place in the
// list.
void Attributes::set(CK_ATTRIBUTE_TYPE type, Bytes value) {
    for (auto &a : items_)
        if (a.type == type) {
            wipe(a.value);
            a.value = std::move(value);
            return;
        }
    items_.push_back({type, std::move(value)});
}

void Attributes::setUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { set(type, ulongBytes(value)); }
void Attributes::setBool(CK_ATTRIBUTE_TYPE type, bool value) { set(type, Bytes{static_cast<std::uint8_t>(value)}); }

void Attributes::setIfAbsent(CK_ATTRIBUTE_TYPE type, Bytes value) {
    if (!has(type)) items_.push_back({type, std::move(value)});
}

// Empty when the attribute is missing or is not exactly one CK_ULONG long, so callers cannot tell
// the two apart.
std::optional<CK_ULONG> Attributes::ulong(CK_ATTRIBUTE_TYPE type) const {
    const Attribute *a = find(type);
    if (!a || a->value.size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG v;
    std::memcpy(&v, a->value.data(), sizeof v);
    return v;
}

bool Attributes::flag(CK_ATTRIBUTE_TYPE type, bool absent) const {
    const Attribute *a = find(type);
    if (!a || a->value.size() != 1) return absent;
    return a->value[0] != 0;
}

// Extra attributes here do not count against a match, and an empty template matches every object.
bool Attributes::matches(const Attributes &tmpl) const {
    for (const auto &want : tmpl.items_) {
        const Attribute *have = find(want.type);
        if (!have || have->value != want.value) return false;
    }
    return true;
}

// Each entry is an 8-byte type, a 4-byte length and the raw value, so a one-byte flag takes 13
// bytes. A CK_ULONG value keeps the host's byte order.
Bytes Attributes::serialise() const {
    Bytes out;
    for (const auto &a : items_) {
        putLe(out, a.type, 8);
        putLe(out, a.value.size(), 4);
        out.insert(out.end(), a.value.begin(), a.value.end());
    }
    return out;
}

Attributes Attributes::deserialise(const Bytes &blob) {
    Attributes out;
    std::size_t pos = 0;
    while (pos < blob.size()) {
        auto type = static_cast<CK_ATTRIBUTE_TYPE>(getLe(blob, pos, 8));
        auto len = static_cast<std::size_t>(getLe(blob, pos, 4));
        if (pos + len > blob.size()) throw std::runtime_error("truncated attributes");
        out.items_.push_back({type, Bytes(blob.begin() + static_cast<long>(pos), blob.begin() + static_cast<long>(pos + len))});
        pos += len;
    }
    return out;
}

// On an error, out keeps the entries taken before the bad one, so a caller must not use it.
CK_RV Attributes::fromTemplate(const CK_ATTRIBUTE *tmpl, CK_ULONG count, Attributes &out) {
    if (count && !tmpl) return CKR_ARGUMENTS_BAD;
    out.items_.clear();
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE &a = tmpl[i];
        if (!a.pValue && a.ulValueLen) return CKR_ARGUMENTS_BAD;
        if (out.has(a.type)) return CKR_TEMPLATE_INCONSISTENT;
        if (isUlongAttribute(a.type) && a.ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
        if (isBoolAttribute(a.type)) {
            if (a.ulValueLen != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
            // The checks above leave a non-null pointer to one byte here; a non-zero value such as
            // 0xFF is stored as 1.
            out.setBool(a.type, *static_cast<const CK_BBOOL *>(a.pValue) != 0);
            continue;
        }
        const auto *p = static_cast<const std::uint8_t *>(a.pValue);
        out.items_.push_back({a.type, p ? Bytes(p, p + a.ulValueLen) : Bytes()});
    }
    return CKR_OK;
}

CK_RV copyOut(const Bytes &value, CK_ATTRIBUTE &target) {
    if (!target.pValue) {
        target.ulValueLen = value.size();
        return CKR_OK;
    }
    if (target.ulValueLen < value.size()) {
        target.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (!value.empty()) std::memcpy(target.pValue, value.data(), value.size());
    target.ulValueLen = value.size();
    return CKR_OK;
}

bool isSensitive(const Attributes &object, CK_ATTRIBUTE_TYPE type) {
    if (type != CKA_VALUE) return false;
    auto cls = object.ulong(CKA_CLASS);
    if (!cls || (*cls != CKO_PRIVATE_KEY && *cls != CKO_SECRET_KEY)) return false;
    // The defaults differ by class: a private key with neither flag is sensitive, a secret key
    // with neither is readable. One flag is enough to protect: a secret key with CKA_SENSITIVE 0
    // and CKA_EXTRACTABLE 0 is still sensitive.
    return object.flag(CKA_SENSITIVE, *cls == CKO_PRIVATE_KEY) || !object.flag(CKA_EXTRACTABLE, *cls != CKO_PRIVATE_KEY);
}

bool matchesSearch(const Attributes &object, const Attributes &tmpl) {
    for (const auto &want : tmpl.items())
        if (isSensitive(object, want.type)) return false;
    return object.matches(tmpl);
}

CK_RV readAttributes(const Attributes &object, CK_ATTRIBUTE *tmpl, CK_ULONG count) {
    if (count && !tmpl) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE &t = tmpl[i];
        CK_RV one;
        if (isSensitive(object, t.type)) {
            t.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            one = CKR_ATTRIBUTE_SENSITIVE;
        } else if (const Attribute *a = object.find(t.type)) {
            one = copyOut(a->value, t);
        } else {
            t.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            one = CKR_ATTRIBUTE_TYPE_INVALID;
        }
        // Sensitive outranks unknown, which outranks a short buffer.
        auto rank = [](CK_RV r) {
            return r == CKR_ATTRIBUTE_SENSITIVE ? 3 : r == CKR_ATTRIBUTE_TYPE_INVALID ? 2 : r == CKR_BUFFER_TOO_SMALL ? 1 : 0;
        };
        // The result does not depend on the order of the entries: a short buffer followed by an
        // unknown type gives CKR_ATTRIBUTE_TYPE_INVALID, and so does the reverse.
        if (rank(one) > rank(rv)) rv = one;
    }
    return rv;
}

}  // namespace vlp11
