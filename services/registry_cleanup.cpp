/*
 * Removes remembered mount points whose autorun icon refers to start.exe. The search lists the
 * subkeys, tests each one's icon value and finishes its list before the first deletion, so the
 * enumeration never runs over keys that are being removed. The helpers report registry errors as
 * RegException, and only the top-level clean-up catches them and turns them into a log entry.
 */
#include "services/registry_cleanup.h"

#include "platform/registry/registry.h"
#include "services/action_log.h"
#include "services/exceptions.h"

#include <QString>

#include <iostream>

using namespace registry;

// A namespace-scope const is local to its file by default; the extern declaration in the header is
// what lets other files link to this one.
const char kMountPointsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";

namespace {

// Read, set value and create subkey, with read control.
constexpr REGSAM kKeyAccess = 0x2001F;
// Starts with a backslash because it is appended directly to a mount point's path.
const char kAutorunIcon[] = "\\_Autorun\\DefaultIcon";
// Starts after the drive letter, so "E:\start.exe" and "F:\start.exe" both match.
const char kStartExeMarker[] = ":\\start.exe";

RegException registryFailure(LSTATUS status, const std::string &callName)
{
    return RegException(static_cast<std::uint32_t>(status), callName);
}

// A key opened below HKEY_CURRENT_USER, closed when it goes.
class OpenedKey {
public:
    OpenedKey() : registry_(defaultRegistry()) {}
    ~OpenedKey()
    {
        // The handle is still null if open() was not called or failed, and then there is nothing
        // to close.
        if (key_)
            registry_.RegCloseKey(key_);
    }
    OpenedKey(const OpenedKey &) = delete;
    OpenedKey &operator=(const OpenedKey &) = delete;

    // Call it once per object: a second successful open would overwrite the first handle, which
    // would then never be closed.
    LSTATUS open(const std::string &path)
    {
        return registry_.RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, kKeyAccess, &key_);
    }
    Registry &registry() { return registry_; }
    HKEY key() const { return key_; }

private:
    Registry &registry_;
    HKEY key_ = nullptr;
};

}  // namespace

void cleanupStartExeMountPoints()
{
    try {
        for (const std::string &mountPoint : findStartExeMountPoints())
            deleteRegistryKeyTree(mountPoint);
    } catch (const std::exception &e) {
        // Writing the log can fail as well; a second exception leaving this handler would reach
        // start-up, so standard error is the last resort.
        try {
            ActionLog &log = ActionLog::instance();
            log.append(QStringLiteral("[Ошибка обслуживания реестра Windows] ") + QString::fromStdString(e.what()));
            log.write();
        } catch (const std::exception &logFailure) {
            std::cerr << "registry clean-up: " << e.what() << "; the log could not be written: "
                      << logFailure.what() << std::endl;
        }
    }
}

std::vector<std::string> findStartExeMountPoints()
{
    std::vector<std::string> found;
    for (const std::string &name : enumerateSubkeys(kMountPointsKey)) {
        const std::string path = std::string(kMountPointsKey) + "\\" + name;
        if (hasStartExeAutorun(path))
            found.push_back(path);
    }
    return found;
}

bool hasStartExeAutorun(const std::string &keyPath)
{
    const std::string iconPath = keyPath + kAutorunIcon;
    OpenedKey icon;
    LSTATUS status = icon.open(iconPath);
    // A mount point without an autorun icon is an ordinary case, so a missing key means "no" here,
    // while other failures are thrown.
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    if (status != ERROR_SUCCESS)
        throw registryFailure(status, "RegOpenKeyExA " + iconPath);

    DWORD size = 0;
    // With no buffer the call reports only the value's size; the second call below fetches the
    // data. A value that grew in between no longer fits and ends in the exception.
    status = icon.registry().RegQueryValueExA(icon.key(), nullptr, nullptr, nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    if (status != ERROR_SUCCESS)
        throw registryFailure(status, "RegQueryValueExA");
    std::string value(size, '\0');
    status = icon.registry().RegQueryValueExA(icon.key(), nullptr, nullptr, nullptr,
                                              reinterpret_cast<unsigned char *>(&value[0]), &size);
    if (status != ERROR_SUCCESS)
        throw registryFailure(status, "RegQueryValueExA");
    // The second call reports the bytes it really stored, which may be fewer than were reserved.
    value.resize(size);
    // For "E:\start.exe" the stored value is 13 bytes with its terminating zero, and the marker is
    // found at position 1.
    return value.size() > 10 && value.find(kStartExeMarker) != std::string::npos;
}

std::vector<std::string> enumerateSubkeys(const std::string &keyPath)
{
    OpenedKey parent;
    LSTATUS status = parent.open(keyPath);
    if (status != ERROR_SUCCESS)
        throw registryFailure(status, "RegOpenKeyExA(HKEY_CURRENT_USER)");
    Registry &hive = parent.registry();
    DWORD count = 0, longest = 0;
    status = hive.RegQueryInfoKeyA(parent.key(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
        throw registryFailure(status, "RegQueryInfoKeyA");

    std::vector<std::string> names;
    // The longest name is reported without its terminating zero, hence the extra byte.
    std::vector<char> name(static_cast<std::size_t>(longest) + 1);
    for (DWORD index = 0; index < count; ++index) {
        // In and out: the buffer's size goes in afresh for every name.
        DWORD length = static_cast<DWORD>(name.size());
        status = hive.RegEnumKeyExA(parent.key(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // Subkeys may have vanished since they were counted; the names read so far are then the
        // result.
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            throw registryFailure(status, "RegEnumKeyExA");
        // On success length holds the name's size without the terminating zero, so exactly the
        // name is copied.
        names.emplace_back(name.data(), length);
    }
    return names;
}

void deleteRegistryKeyTree(const std::string &keyPath)
{
    // The names are copied and the parent's handle is closed before any child goes, so deletions
    // cannot shift the enumeration. Children go first because RegDeleteKeyA refuses a key that
    // still has subkeys.
    for (const std::string &name : enumerateSubkeys(keyPath))
        deleteRegistryKeyTree(keyPath + "\\" + name);
    const LSTATUS status = defaultRegistry().RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.c_str());
    if (status != ERROR_SUCCESS)
        throw registryFailure(status, "RegDeleteKeyA");
}
