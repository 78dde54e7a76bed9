#pragma once
// HKEY_CURRENT_USER kept in one file (hive.h gives its form). Every call
// reads the file afresh, so a change by another program is seen at once,
// and a deletion replaces the file whole. A missing file is an empty hive;
// one that cannot be read makes every call fail with ERROR_BADDB.
//
// Beside the Windows calls it has what tests and set-up need: creating keys
// and values, marking a key as one the user may not open or delete, and
// counting the keys still open.
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace registry {

enum class DenyMark { Open, Delete };

class FileRegistry : public Registry {
public:
    // hiveFile: the file holding HKEY_CURRENT_USER; empty: an empty hive
    // nothing can be written to.
    explicit FileRegistry(std::string hiveFile);
    ~FileRegistry() override;

    LSTATUS RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM desired, HKEY *result) override;
    LSTATUS RegQueryInfoKeyA(HKEY key, char *className, DWORD *classNameLen, DWORD *reserved, DWORD *subKeys,
                             DWORD *maxSubKeyLen, DWORD *maxClassLen, DWORD *values, DWORD *maxValueNameLen,
                             DWORD *maxValueLen, DWORD *securityDescriptorLen, FILETIME *lastWriteTime) override;
    LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *reserved, char *className,
                          DWORD *classNameLen, FILETIME *lastWriteTime) override;
    LSTATUS RegQueryValueExA(HKEY key, const char *valueName, DWORD *reserved, DWORD *type, unsigned char *data,
                             DWORD *dataLen) override;
    LSTATUS RegDeleteKeyA(HKEY key, const char *subKey) override;
    LSTATUS RegCloseKey(HKEY key) override;

    // Set-up (paths below HKEY_CURRENT_USER, backslash-separated). They
    // throw std::runtime_error (HiveFileError) when the file cannot be read
    // or written, std::invalid_argument for an empty or malformed path.
    void createKey(const std::string &path);  // with any missing parents
    void setValue(const std::string &keyPath, const std::string &valueName, DWORD type, const std::string &data);
    // A REG_SZ value holding the text and its terminating zero.
    void setStringValue(const std::string &keyPath, const std::string &valueName, const std::string &text);
    void deny(const std::string &keyPath, DenyMark mark);
    bool keyExists(const std::string &path) const;
    // Paths of every key below the root, parents before children, in
    // enumeration order.
    std::vector<std::string> allKeys() const;

    std::size_t openKeyCount() const;
    const std::string &hiveFile() const { return hiveFile_; }

private:
    // The key a handle stands for, resolved in `root`; null with the reason
    // in `error`.
    HiveKey *resolve(HiveKey &root, HKEY key, LSTATUS &error) const;
    LSTATUS load(HiveKey &root) const;
    // Runs operation(root, key) on the key a handle stands for, with the
    // hive loaded and the mutex held, once the handle is found to hold the
    // access rights `needed`.
    template <typename Operation>
    LSTATUS onKey(HKEY key, REGSAM needed, Operation &&operation);
    template <typename Change>
    void change(const std::string &path, Change &&apply);

    const std::string hiveFile_;
    mutable std::mutex mutex_;
    std::set<HKEY> open_;
};

}  // namespace registry
