#pragma once
// The registry calls the workstation's start-up clean-up makes, as one
// interface. Names, records, access rights and error codes keep the values
// the calls have on the workstation's original platform, so the clean-up
// reads the same here. Only HKEY_CURRENT_USER exists; key and value names
// are 8-bit strings (UTF-8 here) and compare case-insensitively (ASCII).
#include <cstdint>

namespace registry {

using DWORD = std::uint32_t;
using LSTATUS = std::int32_t;
using REGSAM = DWORD;

// An open key; the predefined root below is one without being opened.
struct OpenKey;
using HKEY = OpenKey *;
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM KEY_READ = 0x00020019;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// Results.
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;  // no such key or value
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_BAD_PATHNAME = 161;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;  // the caller's buffer is too small
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_BADDB = 1009;  // the hive file cannot be read
inline constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016;  // the hive file cannot be written
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;  // the open key was deleted since

// The current user's registry. Every call behaves as its namesake and
// returns ERROR_SUCCESS or the reason it failed.
class Registry {
public:
    virtual ~Registry() = default;

    // A null or empty subKey opens the key itself again.
    virtual LSTATUS RegOpenKeyExA(HKEY key, const char *subKey, DWORD options, REGSAM desired, HKEY *result) = 0;
    // Lengths are in characters without the terminating zero, except
    // maxValueLen, which is in bytes. Every output may be null.
    virtual LSTATUS RegQueryInfoKeyA(HKEY key, char *className, DWORD *classNameLen, DWORD *reserved,
                                     DWORD *subKeys, DWORD *maxSubKeyLen, DWORD *maxClassLen, DWORD *values,
                                     DWORD *maxValueNameLen, DWORD *maxValueLen, DWORD *securityDescriptorLen,
                                     FILETIME *lastWriteTime) = 0;
    // Subkeys come in one stable order (by name, ignoring case). nameLen
    // holds the buffer's size on entry (room for the terminating zero
    // included) and the name's length on success; a buffer too small gives
    // ERROR_MORE_DATA, an index past the last ERROR_NO_MORE_ITEMS.
    virtual LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char *name, DWORD *nameLen, DWORD *reserved,
                                  char *className, DWORD *classNameLen, FILETIME *lastWriteTime) = 0;
    // A null or empty valueName is the key's default value. Without a
    // buffer, *dataLen receives the value's size; with one too small,
    // ERROR_MORE_DATA and the size.
    virtual LSTATUS RegQueryValueExA(HKEY key, const char *valueName, DWORD *reserved, DWORD *type,
                                     unsigned char *data, DWORD *dataLen) = 0;
    // Deletes a key without subkeys (one with subkeys: ERROR_ACCESS_DENIED).
    virtual LSTATUS RegDeleteKeyA(HKEY key, const char *subKey) = 0;
    virtual LSTATUS RegCloseKey(HKEY key) = 0;
};

// The name of the environment variable that names the file holding
// HKEY_CURRENT_USER for the default registry.
inline constexpr char kHiveFileVariable[] = "VLREGISTRY_HKCU";

// The registry the workstation uses: a FileRegistry over the file named by
// VLREGISTRY_HKCU when first used (unset: an empty hive), unless replaced.
Registry &defaultRegistry();
// Replaces the process-wide registry (tests do); null brings back the file
// one. Replace it only while nothing uses it.
void setDefaultRegistry(Registry *replacement);

}  // namespace registry
