// A bus holds every token's PIN hashes and objects: an account that can read
// its database can search the PINs (a 6-digit one falls at once), and one
// that can write it can rewrite the tokens. So a bus is used only where its
// owner alone can reach it, and a folder that fails the check is refused,
// never changed: it may be another's.
#pragma once

#include <string>

namespace tokenbus {

// Throws BusError, saying why, unless `dir` is a folder, not a symbolic
// link, of the effective user, into which no one else may write (neither
// group nor others have the write bit; they may list it), and each of the
// bus's files in it that exists (bus.sqlite and SQLite's -wal, -shm and
// -journal beside it, and its -changed signal) is a regular file, not a
// link, of that user that neither group nor others may read or write (no
// permission bit for them at all).
void checkBusIsPrivate(const std::string &dir);

}  // namespace tokenbus
