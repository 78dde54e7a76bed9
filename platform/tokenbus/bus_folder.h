// A bus holds every token's PIN hashes and objects: an account that can read
// its database can search the PINs (a 6-digit one falls at once), and one
// that can write it can rewrite the tokens. So a bus is used only where its
// owner alone can reach it, and a folder that fails the check is refused,
// never changed: it may be another's.
#pragma once

#include <string>

namespace tokenbus {

// Throws BusError, saying why, unless the bus folder `dir`, found at `path`
// (checkFoldersAboveBus's answer for it, which the bus's files are opened
// by), is a folder, not a symbolic link, of the effective user, into which
// no one else may write (neither group nor others have the write bit; they
// may list it), and each of the bus's files in it that exists (bus.sqlite
// and SQLite's -wal, -shm and -journal beside it, and its -changed signal)
// is a regular file, not a link, of that user that neither group nor others
// may read or write (no permission bit for them at all).
void checkBusIsPrivate(const std::string &dir, const std::string &path);

// The folders above the bus decide what its path names later: an account
// that may write into one of them can rename the bus folder aside and put
// its own in its place, and every connection opened afterwards would use
// that bus. So each folder the path `dir` passes through, from "/" down to
// the one holding `dir` (a symbolic link on the way followed to its target,
// whose folders are checked in turn), must be a folder of root or of the
// effective user that neither group nor others may write into unless its
// sticky bit is set (as /tmp: there no one renames another's entry). Then
// no other account can change what the path names, and a file opened by it
// later is the one checked now.
//
// Throws BusError, naming the folder and why, when one is not; returns the
// absolute path of `dir` through no link, by which the bus folder is then
// made, checked and opened: `dir` itself may pass through a link that
// another account could replace (its own, in a sticky folder), the path
// returned through none. The folders from the first one missing down are
// not there to check: only root or the user can make them in the folder
// checked above them.
std::string checkFoldersAboveBus(const std::string &dir);

}  // namespace tokenbus
