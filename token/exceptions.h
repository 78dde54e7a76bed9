#pragma once
// Failures of the token and PKI code. Every what() text is what the workflows
// log after "[Ошибка] " and what the views show, so the texts are exact.
#include <cstdint>
#include <stdexcept>
#include <string>

// A PKCS#11 call returned something other than expected:
// name + " failed: 0x" + the code in lower-case hexadecimal, no leading zeros.
class Pkcs11Exception : public std::runtime_error {
public:
    // rv is the call's CK_RV; PKCS#11 codes are 32-bit values.
    Pkcs11Exception(unsigned long rv, const std::string &callName);
    std::uint32_t rv() const { return rv_; }

private:
    std::uint32_t rv_;
};

// An OpenSSL call failed.
class OpenSslException : public std::runtime_error {
public:
    // name + " failed: " + OpenSSL's text for the oldest error of this
    // thread's queue (taken off the queue). Build it right after the failing
    // call, before anything else can touch the queue.
    explicit OpenSslException(const std::string &callName);
    // name + " failed: " + code in unsigned decimal.
    OpenSslException(unsigned long code, const std::string &callName);
};

// A call into our OpenSSL engine failed: name + " failed".
class EngineException : public std::runtime_error {
public:
    explicit EngineException(const std::string &callName);
};

// A call into the software GOST library failed.
class VlCryptException : public std::runtime_error {
public:
    explicit VlCryptException(const std::string &message);
    // name + " failed: " + the result code in signed decimal.
    VlCryptException(int code, const std::string &callName);
};

// Message classes: what() is the thrower's message.
class BadAdminTokenException : public std::runtime_error {
public:
    explicit BadAdminTokenException(const std::string &message) : std::runtime_error(message) {}
};

class CertificateExistsException : public std::runtime_error {
public:
    explicit CertificateExistsException(const std::string &message) : std::runtime_error(message) {}
};

class KeyNotFoundException : public std::runtime_error {
public:
    explicit KeyNotFoundException(const std::string &message) : std::runtime_error(message) {}
};

// Catch this to handle a missing token of either kind.
class TokenNotPresent : public std::runtime_error {
public:
    explicit TokenNotPresent(const std::string &message) : std::runtime_error(message) {}
};

class AdminTokenNotPresent : public TokenNotPresent {
public:
    explicit AdminTokenNotPresent(const std::string &message) : TokenNotPresent(message) {}
};

class UserTokenNotPresent : public TokenNotPresent {
public:
    explicit UserTokenNotPresent(const std::string &message) : TokenNotPresent(message) {}
};

class TooManyTokens : public std::runtime_error {
public:
    explicit TooManyTokens(const std::string &message) : std::runtime_error(message) {}
};

class FirmwareCorruptedException : public std::runtime_error {
public:
    explicit FirmwareCorruptedException(const std::string &message) : std::runtime_error(message) {}
};
