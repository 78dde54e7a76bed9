/*
 * Answers registry calls from a hive file, loaded into a fresh tree whenever a key must be found.
 * A handle holds no pointer into a tree, only the key's path and its access rights, so onKey can
 * load the hive, find the key again by that path and run the call's own lambda on it, under one
 * mutex. The mutex also guards open_, the set of live handles, which belong to the registry until
 * RegCloseKey frees them. Changes edit the loaded tree and write it back whole before the lock is
 * released.
 */
#include "platform/registry/file_registry.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace registry {

// Incomplete for the callers: an HKEY is only passed back.
struct OpenKey {
    std::vector<std::string> path;  // from the root, as the hive names the keys
    REGSAM access = 0;
};

namespace {

void clearFileTime(FILETIME *time) {
    if (time) *time = FILETIME{0, 0};
}

// The class name: keys here have none.
LSTATUS noClassName(char *className, DWORD *classNameLen) {
    // Even an empty name needs one byte for its terminating zero, so a buffer of size 0 is too
    // small.
    if (className && classNameLen) {
        if (*classNameLen == 0) return ERROR_MORE_DATA;
        className[0] = '\0';
    }
    if (classNameLen) *classNameLen = 0;
    return ERROR_SUCCESS;
}

std::vector<std::string> setUpPath(const std::string &path) {
    auto parts = splitKeyPath(path);
    if (!parts || parts->empty()) throw std::invalid_argument("not a key path below the root: \"" + path + "\"");
    return *parts;
}

// Null at the first name missing; an empty path gives the root. The pointer leads into root's own
// vectors, so it holds only while root lives and the lists on the way stay unchanged.
HiveKey *walk(HiveKey &root, const std::vector<std::string> &path) {
    HiveKey *key = &root;
    for (const std::string &name : path)
        if (!(key = key->findSubkey(name))) return nullptr;
    return key;
}

// Depth first: a root with A (which has a subkey B) and C gives A, A\B, C.
void collect(const HiveKey &key, const std::string &prefix, std::vector<std::string> &out) {
    for (const HiveKey &subkey : key.subkeys) {
        const std::string path = prefix.empty() ? subkey.name : prefix + "\\" + subkey.name;
        out.push_back(path);
        collect(subkey, path, out);
    }
}

}  // namespace

FileRegistry::FileRegistry(std::string hiveFile) : hiveFile_(std::move(hiveFile)) {}

// Handles still open are freed here, so none may be used after the registry is gone.
FileRegistry::~FileRegistry() {
    for (HKEY key : open_) delete key;
}

LSTATUS FileRegistry::load(HiveKey &root) const {
    if (hiveFile_.empty()) return ERROR_SUCCESS;
    try {
        root = loadHive(hiveFile_);
    } catch (const HiveFileError &) {
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

HiveKey *FileRegistry::resolve(HiveKey &root, HKEY key, LSTATUS &error) const {
    if (key == HKEY_CURRENT_USER) return &root;
    // Membership is tested before the pointer is followed, since a closed handle points to freed
    // memory.
    if (open_.count(key) == 0) {
        error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    HiveKey *found = walk(root, key->path);
    // The handle is still open, but its path no longer leads to a key.
    if (!found) error = ERROR_KEY_DELETED;
    return found;
}

// The order of the checks decides the error: an unreadable hive first, then a bad handle or a
// deleted key, then missing rights. All bits of needed must be held: where 0x0008 is needed, a
// handle with 0x0001 is refused and one with KEY_READ (0x00020019) passes. The predefined root has
// no OpenKey behind it, so its rights must not be looked up.
template <typename Operation>
LSTATUS FileRegistry::onKey(HKEY key, REGSAM needed, Operation &&operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    HiveKey root;
    if (LSTATUS error = load(root)) return error;
    LSTATUS error = ERROR_SUCCESS;
    HiveKey *found = resolve(root, key, error);
    if (!found) return error;
    if (key != HKEY_CURRENT_USER && (key->access & needed) != needed) return ERROR_ACCESS_DENIED;
    return operation(root, *found);
}

LSTATUS FileRegistry::RegOpenKeyExA(HKEY key, const char *subKey, DWORD, REGSAM desired, HKEY *result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return onKey(key, 0, [&](HiveKey &, HiveKey &base) {
        const auto parts = splitKeyPath(subKey ? subKey : "");
        if (!parts) return ERROR_BAD_PATHNAME;
        auto opened = std::make_unique<OpenKey>();
        // The new path continues that of the base handle: opening B\C on a handle for A records A,
        // B, C.
        opened->path = key == HKEY_CURRENT_USER ? std::vector<std::string>{} : key->path;
        HiveKey *target = &base;
        for (const std::string &name : *parts) {
            target = target->findSubkey(name);
            if (!target) return ERROR_FILE_NOT_FOUND;
            opened->path.push_back(target->name);
        }
        // Only the last key's mark counts; a key marked on the way does not stop the opening of
        // one below it.
        if (target->denyOpen) return ERROR_ACCESS_DENIED;
        opened->access = desired;
        *result = opened.release();
        open_.insert(*result);
        return ERROR_SUCCESS;
    });
}

LSTATUS FileRegistry::RegQueryInfoKeyA(HKEY key, char *className, DWORD *classNameLen, DWORD *reserved,
                                       DWORD *subKeys, DWORD *maxSubKeyLen, DWORD *maxClassLen, DWORD *values,
                                       DWORD *maxValueNameLen, DWORD *maxValueLen, DWORD *securityDescriptorLen,
                                       FILETIME *lastWriteTime) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    return onKey(key, KEY_QUERY_VALUE, [&](HiveKey &, HiveKey &found) {
        if (LSTATUS classError = noClassName(className, classNameLen)) return classError;
        // Name lengths leave out the terminating zero, so a buffer for RegEnumKeyExA needs one
        // byte more than the longest subkey name.
        DWORD longestSubkey = 0, longestValueName = 0, longestValue = 0;
        for (const HiveKey &subkey : found.subkeys)
            longestSubkey = std::max<DWORD>(longestSubkey, subkey.name.size());
        for (const HiveValue &value : found.values) {
            longestValueName = std::max<DWORD>(longestValueName, value.name.size());
            longestValue = std::max<DWORD>(longestValue, value.data.size());
        }
        if (subKeys) *subKeys = static_cast<DWORD>(found.subkeys.size());
        if (maxSubKeyLen) *maxSubKeyLen = longestSubkey;
        if (maxClassLen) *maxClassLen = 0;
        if (values) *values = static_cast<DWORD>(found.values.size());
        if (maxValueNameLen) *maxValueNameLen = longestValueName;
        if (maxValueLen) *maxValueLen = longestValue;
        if (securityDescriptorLen) *securityDescriptorLen = 0;
        clearFileTime(lastWriteTime);
        return ERROR_SUCCESS;
    });
}

LSTATUS FileRegistry::RegEnumKeyExA(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *reserved,
                                    char *className, DWORD *classNameLen, FILETIME *lastWriteTime) {
    if (!name || !nameLen || reserved) return ERROR_INVALID_PARAMETER;
    return onKey(key, KEY_ENUMERATE_SUB_KEYS, [&](HiveKey &, HiveKey &found) {
        if (index >= found.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        const std::string &subkeyName = found.subkeys[index].name;
        // The zero needs room too: a name of 3 characters is refused with *nameLen 3 and fits with
        // 4. Nothing has been written yet at this point.
        if (*nameLen <= subkeyName.size()) return ERROR_MORE_DATA;
        if (LSTATUS classError = noClassName(className, classNameLen)) return classError;
        std::memcpy(name, subkeyName.c_str(), subkeyName.size() + 1);
        *nameLen = static_cast<DWORD>(subkeyName.size());
        clearFileTime(lastWriteTime);
        return ERROR_SUCCESS;
    });
}

LSTATUS FileRegistry::RegQueryValueExA(HKEY key, const char *valueName, DWORD *reserved, DWORD *type,
                                       unsigned char *data, DWORD *dataLen) {
    if (reserved || (data && !dataLen)) return ERROR_INVALID_PARAMETER;
    return onKey(key, KEY_QUERY_VALUE, [&](HiveKey &, HiveKey &found) {
        const HiveValue *value = found.findValue(valueName ? valueName : "");
        if (!value) return ERROR_FILE_NOT_FOUND;
        if (type) *type = value->type;
        const DWORD size = static_cast<DWORD>(value->data.size());
        // The type is already set when the buffer proves too small. dataLen can be null only when
        // data is null, as checked on entry, so it may be followed here.
        if (data && *dataLen < size) {
            *dataLen = size;
            return ERROR_MORE_DATA;
        }
        if (data) std::memcpy(data, value->data.data(), size);
        if (dataLen) *dataLen = size;
        return ERROR_SUCCESS;
    });
}

LSTATUS FileRegistry::RegDeleteKeyA(HKEY key, const char *subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return onKey(key, 0, [&](HiveKey &root, HiveKey &base) {
        const auto parts = splitKeyPath(subKey);
        if (!parts) return ERROR_BAD_PATHNAME;
        // A key is removed from its parent's list, so the loop below keeps the parent one step
        // behind the target.
        HiveKey *parent = nullptr;
        HiveKey *target = &base;
        if (parts->empty()) {
            // The key the handle stands for; the root itself stays.
            if (key == HKEY_CURRENT_USER || key->path.empty()) return ERROR_ACCESS_DENIED;
            // For a handle on A\B this walks to A. It cannot fail, as the handle's full path was
            // just found in the same tree.
            parent = walk(root, std::vector<std::string>(key->path.begin(), key->path.end() - 1));
        }
        for (const std::string &name : *parts) {
            parent = target;
            target = target->findSubkey(name);
            if (!target) return ERROR_FILE_NOT_FOUND;
        }
        if (target->denyDelete || !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        if (hiveFile_.empty()) return ERROR_REGISTRY_IO_FAILED;
        // This changes only the loaded tree, and target must not be used afterwards. If saving
        // fails, the tree is dropped and the key is still in the file. Handles on a deleted key
        // stay open and get ERROR_KEY_DELETED until closed.
        parent->removeSubkey(target->name);
        try {
            saveHive(hiveFile_, root);
        } catch (const HiveFileError &) {
            return ERROR_REGISTRY_IO_FAILED;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS FileRegistry::RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing first means a second close of the same handle gets an error instead of freeing it
    // twice.
    if (open_.erase(key) == 0) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

// Loads, edits and saves under one lock, so no other call on this object comes between. Missing
// keys along the path are created, which is why setValue and deny also make the key they name.
template <typename Change>
void FileRegistry::change(const std::string &path, Change &&apply) {
    const std::vector<std::string> parts = setUpPath(path);
    if (hiveFile_.empty()) throw std::invalid_argument("this registry keeps no file");
    std::lock_guard<std::mutex> lock(mutex_);
    HiveKey root = loadHive(hiveFile_);
    HiveKey *key = &root;
    for (const std::string &name : parts) key = &key->subkey(name);
    apply(*key);
    saveHive(hiveFile_, root);
}

void FileRegistry::createKey(const std::string &path) {
    // The empty change is enough, as change() itself creates the path.
    change(path, [](HiveKey &) {});
}

void FileRegistry::setValue(const std::string &keyPath, const std::string &valueName, DWORD type,
                            const std::string &data) {
    change(keyPath, [&](HiveKey &key) { key.setValue({valueName, type, data}); });
}

void FileRegistry::setStringValue(const std::string &keyPath, const std::string &valueName,
                                  const std::string &text) {
    // The text "ab" is stored as three bytes.
    setValue(keyPath, valueName, REG_SZ, text + '\0');
}

void FileRegistry::deny(const std::string &keyPath, DenyMark mark) {
    // Marks are only set here; nothing in this class clears one.
    change(keyPath, [&](HiveKey &key) { (mark == DenyMark::Open ? key.denyOpen : key.denyDelete) = true; });
}

bool FileRegistry::keyExists(const std::string &path) const {
    const std::vector<std::string> parts = setUpPath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike the registry calls, an unreadable file throws here instead of giving ERROR_BADDB.
    HiveKey root = hiveFile_.empty() ? HiveKey{} : loadHive(hiveFile_);
    return walk(root, parts) != nullptr;
}

std::vector<std::string> FileRegistry::allKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    HiveKey root = hiveFile_.empty() ? HiveKey{} : loadHive(hiveFile_);
    std::vector<std::string> out;
    collect(root, "", out);
    return out;
}

// The predefined root is never in open_, so it does not count.
std::size_t FileRegistry::openKeyCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

}  // namespace registry
