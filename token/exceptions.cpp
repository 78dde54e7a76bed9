/*
 * Composes the error texts of the token and PKI exceptions. Each text is built in the
 * constructor's initialiser, so the OpenSSL queue is read at the moment of construction and not
 * when what() is called.
 */
#include "token/exceptions.h"

#include <openssl/err.h>

#include <cstdio>

namespace {

std::string pkcs11Text(std::uint32_t rv, const std::string &callName)
{
    // Eight hexadecimal digits and the terminator fit with room to spare. A code of 160 from
    // C_Login reads "C_Login failed: 0xa0".
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(rv));
    return callName + " failed: 0x" + hex;
}

std::string oldestOpenSslErrorText()
{
    // ERR_error_string_n into our own buffer: the one-argument form with a
    // null buffer uses a static buffer shared by all threads.
    char text[256];
    // With an empty queue the code is 0 and the text carries no real cause. Longer texts are cut
    // to the buffer and still terminated.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

}  // namespace

Pkcs11Exception::Pkcs11Exception(unsigned long rv, const std::string &callName)
    : std::runtime_error(pkcs11Text(static_cast<std::uint32_t>(rv), callName)),
      rv_(static_cast<std::uint32_t>(rv))
{
}

OpenSslException::OpenSslException(const std::string &callName)
    : std::runtime_error(callName + " failed: " + oldestOpenSslErrorText())
{
}

// Leaves the error queue untouched, unlike the constructor above.
OpenSslException::OpenSslException(unsigned long code, const std::string &callName)
    : std::runtime_error(callName + " failed: " + std::to_string(code))
{
}

EngineException::EngineException(const std::string &callName)
    : std::runtime_error(callName + " failed")
{
}

VlCryptException::VlCryptException(const std::string &message) : std::runtime_error(message) {}

VlCryptException::VlCryptException(int code, const std::string &callName)
    : std::runtime_error(callName + " failed: " + std::to_string(code))
{
}
