#pragma once
// The Windows error codes the device service reports, and how the Linux
// errors of its stand-ins map onto them. Callers (and the log lines they
// write) test for these codes, so the pipe channel and the helper start
// report them rather than errno values.
#include <cstdint>

inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_BAD_FORMAT = 11;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_PIPE_BUSY = 231;
inline constexpr std::uint32_t ERROR_MORE_DATA = 234;
inline constexpr std::uint32_t ERROR_PIPE_LISTENING = 536;
inline constexpr std::uint32_t ERROR_CANCELLED = 1223;

// Bit 29 marks an application-defined code: an errno without a Windows
// counterpart is reported as this bit plus the errno value, so it stays
// readable in a log line.
inline constexpr std::uint32_t kErrnoCodeFlag = 0x20000000;

// The Windows code for an errno value of a file, socket or process call.
std::uint32_t windowsErrorFromErrno(int error);
