/*
 * Composes the exception texts in helper functions, because the base class needs its finished text
 * at construction.
 */
#include "services/exceptions.h"

#include "services/last_error.h"

#include <cstdio>

namespace {

std::string connectionText(const std::string &callName)
{
    // Eight digits with leading zeros: code 5 reads 0x00000005.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(lastErrorCode()));
    return callName + " error: 0x" + hex + "\n";
}

std::string registryText(std::uint32_t code, const std::string &callName)
{
    // Unpadded here: code 5 reads 0x5.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    return callName + " failed: 0x" + hex;
}

}  // namespace

// Captures the last error itself, so construct it before another call changes that.
ConnectionException::ConnectionException(const std::string &callName)
    : std::runtime_error(connectionText(callName))
{
}

RegException::RegException(std::uint32_t code, const std::string &callName)
    : std::runtime_error(registryText(code, callName))
{
}
