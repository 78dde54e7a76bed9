#pragma once
// One registry hive as a tree of keys, and its file: JSON, one object per
// key ({"name", "values": [{"name", "type", "data" as hex}], "subkeys": [...],
// "deny": ["open", "delete"]}), the root object being the hive's root key.
// "deny" marks a key that cannot be opened or deleted, as a key whose
// access rights refuse the current user would be.
#include "platform/registry/registry.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

struct HiveValue {
    std::string name;  // "" is the key's default value
    DWORD type = REG_NONE;
    std::string data;  // the bytes as stored (a string's terminating zero included)
};

struct HiveKey {
    std::string name;
    std::vector<HiveValue> values;
    std::vector<HiveKey> subkeys;  // sorted by name, ignoring case: the enumeration order
    bool denyOpen = false;
    bool denyDelete = false;

    HiveKey *findSubkey(std::string_view subkeyName);
    const HiveValue *findValue(std::string_view valueName) const;
    // The subkey of that name (in any case), created when missing.
    HiveKey &subkey(const std::string &subkeyName);
    void setValue(HiveValue value);  // replaces a value of the same name
    void removeSubkey(std::string_view subkeyName);
};

// Names compare ignoring ASCII case, as the registry compares them.
bool sameName(std::string_view a, std::string_view b);

// The components of a backslash-separated key path; "" gives none, and a
// path with an empty component (a leading, doubled or trailing
// backslash) gives nothing.
std::optional<std::vector<std::string>> splitKeyPath(std::string_view path);

class HiveFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A missing file is an empty hive. Throws HiveFileError for a file that
// cannot be read or does not hold a hive.
HiveKey loadHive(const std::string &path);
// Writes a new file beside the old one, readable by its owner only, and
// renames it over the old one, so readers see the old hive or the new one.
// Throws HiveFileError.
void saveHive(const std::string &path, const HiveKey &root);

}  // namespace registry
