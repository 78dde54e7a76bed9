// Object attributes as the module keeps them: typed byte strings, with the
// rules Cryptoki sets for their sizes, matching and reading back.
#pragma once

#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vlp11 {

using Bytes = std::vector<std::uint8_t>;

struct Attribute {
    CK_ATTRIBUTE_TYPE type;
    Bytes value;
};

// Zeroes the bytes (the optimiser cannot drop it) and empties the vector.
void wipe(Bytes &bytes);

// Values may hold private keys: every copy is wiped when it goes.
class Attributes {
public:
    Attributes() = default;
    Attributes(const Attributes &) = default;
    Attributes(Attributes &&) noexcept = default;
    Attributes &operator=(const Attributes &other);
    Attributes &operator=(Attributes &&other) noexcept;
    ~Attributes();

    const Attribute *find(CK_ATTRIBUTE_TYPE type) const;
    bool has(CK_ATTRIBUTE_TYPE type) const { return find(type) != nullptr; }
    void set(CK_ATTRIBUTE_TYPE type, Bytes value);  // replaces or appends
    void setUlong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    void setBool(CK_ATTRIBUTE_TYPE type, bool value);
    void setIfAbsent(CK_ATTRIBUTE_TYPE type, Bytes value);
    std::optional<CK_ULONG> ulong(CK_ATTRIBUTE_TYPE type) const;
    bool flag(CK_ATTRIBUTE_TYPE type, bool absent) const;
    const std::vector<Attribute> &items() const { return items_; }

    // True when every attribute of `tmpl` is present here with the same bytes.
    bool matches(const Attributes &tmpl) const;

    Bytes serialise() const;
    static Attributes deserialise(const Bytes &blob);

    // Takes a caller's template: booleans normalised to 0/1; a CK_ULONG or
    // boolean attribute of the wrong size is CKR_ATTRIBUTE_VALUE_INVALID, a
    // null value with a length CKR_ARGUMENTS_BAD, a duplicate CKR_TEMPLATE_INCONSISTENT.
    static CK_RV fromTemplate(const CK_ATTRIBUTE *tmpl, CK_ULONG count, Attributes &out);

private:
    std::vector<Attribute> items_;
};

Bytes ulongBytes(CK_ULONG value);

// Copies one value out with the size-query and short-buffer rules: a null
// pValue receives the length; a short buffer gets CK_UNAVAILABLE_INFORMATION
// and CKR_BUFFER_TOO_SMALL.
CK_RV copyOut(const Bytes &value, CK_ATTRIBUTE &target);

// Fills a caller's template from an object. Sensitive values read as
// CK_UNAVAILABLE_INFORMATION with CKR_ATTRIBUTE_SENSITIVE, missing ones with
// CKR_ATTRIBUTE_TYPE_INVALID; every entry is processed whatever the others give.
CK_RV readAttributes(const Attributes &object, CK_ATTRIBUTE *tmpl, CK_ULONG count);

// A private or secret value that must not leave the token.
bool isSensitive(const Attributes &object, CK_ATTRIBUTE_TYPE type);

// Whether a search template finds the object. A sensitive value never
// matches: a search must not confirm a guessed key.
bool matchesSearch(const Attributes &object, const Attributes &tmpl);

}  // namespace vlp11
