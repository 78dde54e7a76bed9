#pragma once
// Token settings kept in settings.ini: the token family's factory PINs and
// the host of the bank's certification authority. This table is the one
// place that names their keys and defaults; the settings store reads each key
// and hands the text to set(), and the token code reads values only through
// value(). The PINs are secrets: never log or show them.
#include <string>

namespace tokensettings {

enum class Key { DefaultUserPin, DefaultAdminPin, CaHost };

struct Entry {
    Key key;
    const char *path;      // "Group/Key" in settings.ini
    const char *fallback;  // in force until settings.ini gives another value
    bool secret;           // never logged, never shown
};

inline constexpr Entry kEntries[] = {
    {Key::DefaultUserPin, "Token/DefaultUserPin", "12345678", true},
    {Key::DefaultAdminPin, "Token/DefaultAdminPin", "87654321", true},
    {Key::CaHost, "Certificate/CaHost", "", false},
};

// The value in force for the key.
std::string value(Key key);

// Replaces the value; false (and the value unchanged) when the text does not
// fit: a factory PIN is exactly 8 decimal digits, a host has no '/', blank or
// control character.
bool set(Key key, const std::string &text);

// Back to the defaults of the table (for tests).
void reset();

inline std::string defaultUserPin() { return value(Key::DefaultUserPin); }
inline std::string defaultAdminPin() { return value(Key::DefaultAdminPin); }

}  // namespace tokensettings
