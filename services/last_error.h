#pragma once
// The calling thread's last error code, kept as a Windows error code: the
// workstation's Linux stand-ins (the pipe channel, for one) map their errno
// values to the codes the callers test for and store them here before they
// throw, exactly where Windows would have set its per-thread last error.
#include <cstdint>

std::uint32_t lastErrorCode();
void setLastErrorCode(std::uint32_t code);
