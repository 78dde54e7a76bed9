/*
 * Keeps one code per thread, zero until that thread stores one.
 */
#include "services/last_error.h"

namespace {
thread_local std::uint32_t threadLastError = 0;
}

std::uint32_t lastErrorCode() { return threadLastError; }

void setLastErrorCode(std::uint32_t code) { threadLastError = code; }
