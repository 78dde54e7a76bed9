#pragma once
// Start-up clean-up of the autorun entries Explorer remembers for the
// current user's drives: with RegistryCleanup/CleanupStartExeKeysOnLaunch
// on, the main window runs cleanupStartExeMountPoints() when the settings
// are read, and every remembered mount point whose autorun icon names
// ":\start.exe" goes, with all keys below it.
//
// Paths are below HKEY_CURRENT_USER, backslash-separated, on
// registry::defaultRegistry(). Every key opened here is closed on every path.
#include <string>
#include <vector>

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\MountPoints2"
extern const char kMountPointsKey[];

// Deletes the matching mount points in order. The first failure ends it
// (keys deleted before then stay deleted) and goes to the global action log
// as "[Ошибка обслуживания реестра Windows] " + its text, and the log is
// written. Never throws: start-up goes on.
void cleanupStartExeMountPoints();

// Full paths of the mount points whose autorun icon holds ":\start.exe", in
// enumeration order. Throws RegException.
std::vector<std::string> findStartExeMountPoints();

// Whether the default value of keyPath + "\_Autorun\DefaultIcon", as stored
// (its terminating zero included), is longer than 10 bytes and holds
// ":\start.exe" (case-sensitive); false without that key or value. Throws
// RegException.
bool hasStartExeAutorun(const std::string &keyPath);

// Names of the key's direct subkeys, in enumeration order. Throws
// RegException (a missing key: "RegOpenKeyExA(HKEY_CURRENT_USER)", code 2).
std::vector<std::string> enumerateSubkeys(const std::string &keyPath);

// Deletes the key and everything below it, leaves first. Throws RegException.
void deleteRegistryKeyTree(const std::string &keyPath);
