/*
 * Keeps overrides for a fixed table of settings in one map behind a mutex. set() checks a text
 * before storing it, and value() returns the stored text or else the table's fallback.
 */
#include "token/token_settings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace tokensettings {

namespace {

std::mutex gMutex;
std::map<Key, std::string> gValues;  // only the keys that were set

const Entry &entry(Key key) {
    for (const auto &e : kEntries)
        if (e.key == key) return e;
    return kEntries[0];
}

bool fits(Key key, const std::string &text) {
    switch (key) {
    case Key::DefaultUserPin:
    case Key::DefaultAdminPin:
        return text.size() == 8 &&
               std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    case Key::CaHost:
        // The unsigned char parameter matters: std::isspace and std::iscntrl are undefined for
        // negative values, which UTF-8 bytes can have as plain char.
        return std::none_of(text.begin(), text.end(),
                            [](unsigned char c) { return c == '/' || std::isspace(c) || std::iscntrl(c); });
    }
    return false;
}

}  // namespace

// Returns a copy made under the lock, so a later set() cannot change the caller's string.
std::string value(Key key) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gValues.find(key);
    return it != gValues.end() ? it->second : entry(key).fallback;
}

bool set(Key key, const std::string &text) {
    if (!fits(key, text)) return false;
    std::lock_guard<std::mutex> lock(gMutex);
    gValues[key] = text;
    return true;
}

void reset() {
    std::lock_guard<std::mutex> lock(gMutex);
    gValues.clear();
}

}  // namespace tokensettings
