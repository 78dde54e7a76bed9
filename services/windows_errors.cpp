#include "services/windows_errors.h"

#include <cerrno>

std::uint32_t windowsErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:  // a socket file that no server listens on: no such pipe
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EEXIST:  // a pipe of that name already exists (first-instance rule)
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EAGAIN:  // connect: the one pending connection is taken
        return ERROR_PIPE_BUSY;
    default:
        return kErrnoCodeFlag | static_cast<std::uint32_t>(error);
    }
}
