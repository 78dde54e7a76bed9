// A PIN on a memory page of its own that stops the first thread to read it,
// inside that read, until the test lets it go. The module reads a PIN's
// bytes only to hash them, once it has looked at the token's counter and
// before it gives its verdict: so a test learns that a check has got that
// far and can make other things happen before the check goes on.
//
// One at a time in a process (the fault handler is the process's). A
// stopped thread must be let go before the test waits for it.
#pragma once

#include "platform/vlpkcs11ext/vlpkcs11ext.h"

#include <string>

namespace vlp11test {

class PausingPin {
public:
    explicit PausingPin(const std::string &pin);
    ~PausingPin();
    PausingPin(const PausingPin &) = delete;
    PausingPin &operator=(const PausingPin &) = delete;

    CK_UTF8CHAR_PTR data() const;
    CK_ULONG size() const { return size_; }

    // Blocks until a thread has stopped in its read of the PIN.
    void waitUntilRead();
    // The stopped thread reads on.
    void letGo();

private:
    CK_ULONG size_;
    bool stopped_ = false, letGo_ = false;
};

}  // namespace vlp11test
