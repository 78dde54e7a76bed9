#pragma once
// What the initialisation page's loaders accept before a table reads a file:
// a regular file of at most 64 MiB. Anything else (a FIFO or a device named
// in settings.ini would block start-up on its read; a huge file would be
// read whole into memory) is refused with a reason for the log.
#include <QString>

inline constexpr qint64 kMaxInputFileSize = 64LL * 1024 * 1024;

// Throws std::runtime_error naming the path when the file is not acceptable.
void checkInputFile(const QString &path);
