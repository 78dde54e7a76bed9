// A bus holds every token's PIN hashes and objects: an account that can read
// its database can search the PINs (a 6-digit one falls at once), and one
// that can write it can rewrite the tokens; one that can rename a folder
// above it can put another bus in its place. So a bus is used only where
// its owner alone can reach it and no other account can change what its
// path names (the folder walker, platform/privatefolder), and a folder that
// fails the check is refused, never changed: it may be another's.
#pragma once

#include "platform/privatefolder/private_folder.h"

#include <string>

namespace tokenbus {

// Looks, making and judging nothing: throws NoBusError where `dir` holds no
// bus (no such folder, not a folder, no bus.sqlite in it, or an empty one),
// so that a mistyped folder is told so whatever surrounds it.
void lookForBus(const std::string &dir);

// The bus folder `dir` (relative to the current folder unless absolute),
// walked to from "/" and checked: every folder and link passed belongs to
// root or the user and no other account can rename what is in it (group
// and others may write into it only with the sticky bit); the folder itself
// is the user's, not a link, and neither group nor others may write into it
// (they may list it). With `make` it is made (mode 0700) when missing, in
// the folder above it alone, and only when neither group nor others may
// write into that one, sticky bit or not (not directly in /tmp, say).
// Throws BusError naming the folder and why, with the system's reason where
// a call failed; NoBusError where the folder is not there and not made.
privatefolder::Folder openBusFolder(const std::string &dir, bool make);

// Throws BusError, saying why, unless each of the bus's files in the bus
// folder `dir`, open as `folder`, that exists (bus.sqlite and SQLite's -wal,
// -shm and -journal beside it, and its -changed signal) is a regular file,
// not a link, of the user that neither group nor others may read or write
// (no permission bit for them at all). Looked at through the descriptor.
void checkBusFiles(const std::string &dir, const privatefolder::Folder &folder);

// Makes bus.sqlite and its -changed signal where missing (mode 0600),
// through the folder's descriptor, never opening one that exists: closing a
// descriptor of bus.sqlite would drop the locks this process's SQLite
// connections hold on it.
void makeBusFiles(const std::string &dir, const privatefolder::Folder &folder);

}  // namespace tokenbus
