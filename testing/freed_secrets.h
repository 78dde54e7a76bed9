#pragma once
// A watch over the process heap for secrets freed without being wiped: while
// a FreedSecretWatch lives, every block given back to the C heap is searched
// for the watched byte strings before it goes.
//
// A program that links this has its free() taken over (in a sanitizer build
// the sanitizer's free hook is used instead), so link it only into the test
// programs that need it. A QString's text is watched as its UTF-16 bytes
// (utf16Bytes).
#include <QString>

#include <string>
#include <vector>

namespace vltest {

// Whether this build can watch frees (false under ThreadSanitizer).
bool freedSecretWatchAvailable();

// The bytes of a QString's buffer.
std::string utf16Bytes(const QString &text);

class FreedSecretWatch {
public:
    // Only one watch at a time. Pass the list moved in: a copy's texts
    // freed after the watch began would count.
    explicit FreedSecretWatch(std::vector<std::string> secrets);
    ~FreedSecretWatch();
    FreedSecretWatch(const FreedSecretWatch &) = delete;
    FreedSecretWatch &operator=(const FreedSecretWatch &) = delete;

    // Blocks freed since the watch began that held a watched secret.
    int freedWithSecret() const;
};

}  // namespace vltest
