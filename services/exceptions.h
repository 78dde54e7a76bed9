#pragma once
// Failures of the workstation services. what() is logged after "[Ошибка] "
// and shown to the operator, so the texts are exact.
#include <cstdint>
#include <stdexcept>
#include <string>

// A call on the device-service channel failed: name + " error: 0x" + the
// thread's last error code (lastErrorCode(), read at construction) as 8
// lower-case hexadecimal digits + a line break. The thread's last error is
// left as it was, so the catcher can still read it.
class ConnectionException : public std::runtime_error {
public:
    explicit ConnectionException(const std::string &callName);
};

// A registry call failed: name + " failed: 0x" + the code in lower-case
// hexadecimal without leading zeros.
class RegException : public std::runtime_error {
public:
    RegException(std::uint32_t code, const std::string &callName);
};

class PrintException : public std::runtime_error {
public:
    explicit PrintException(const std::string &message) : std::runtime_error(message) {}
};

class SettingsException : public std::runtime_error {
public:
    explicit SettingsException(const std::string &message) : std::runtime_error(message) {}
};
