/*
 * Decides whether a folder may hold a bus, and puts every refusal into words a user can act on.
 * openBusFolder sets the rules and leaves the walk to privatefolder; refuse translates the problem
 * it reports. The open folder it returns is then handed to checkBusFiles and makeBusFiles, which
 * reach the files through its descriptor, so that a path renamed after the walk cannot lead them
 * elsewhere. NoBusError says that there is no bus to find, BusError that one is refused or cannot
 * be made.
 */
#include "platform/tokenbus/bus_folder.h"

#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tokenbus {

namespace {

using privatefolder::Problem;
using privatefolder::What;

std::string reason(int error) { return std::string(" (") + std::strerror(error) + ")"; }

[[noreturn]] void refuse(const std::string &dir, const std::string &why) {
    throw BusError("refusing the token bus " + dir + ": " + why);
}

[[noreturn]] void noBus(const std::string &dir, const std::string &why) {
    throw NoBusError("there is no token bus in " + dir + ": " + why);
}

// Joins without normalising: "bus" called in /home/u becomes "/home/u/bus", and any ".." is left
// to the walker. front() needs a non-empty string, which openBusFolder ensures.
std::string absolute(const std::string &dir) {
    if (dir.front() == '/') return dir;
    // Given a null buffer and size 0, glibc allocates a buffer that fits the path, so it is freed
    // here.
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd) refuse(dir, "cannot find the current folder" + reason(errno));
    std::string path = std::string(cwd) + "/" + dir;
    std::free(cwd);
    return path;
}

// The walker's problem with the bus folder `dir` in words.
[[noreturn]] void refuse(const std::string &dir, const Problem &p, bool make) {
    const std::string above = p.folder + " above it";
    const std::string kind = S_ISLNK(p.mode) ? "the link " : "the folder ";
    // No case falls through, since each ends in a throw or a [[noreturn]] call; a new case must do
    // the same or break to the general refusal at the end.
    switch (p.what) {
    case What::Missing:
        // Only a caller that would not make the folder gets NoBusError; for one that would, the
        // same gap is a failed creation.
        if (!make) noBus(dir, p.onTheWay ? "no folder " + above : "no such folder");
        if (!p.onTheWay) throw BusError("cannot create bus folder " + dir + reason(p.error));
        throw BusError("cannot create bus folder " + dir + ": no folder " + above + reason(p.error));
    case What::NotAFolder:
        if (p.onTheWay) refuse(dir, above + " is not a folder");
        if (make) refuse(dir, "not a folder");
        noBus(dir, "not a folder");
    case What::Link: refuse(dir, "it is a symbolic link; name the folder itself");
    case What::CannotOpen:
        refuse(dir, (p.onTheWay ? "cannot examine the folder " + above : std::string("cannot examine the folder")) +
                        reason(p.error));
    case What::CannotReadLink: refuse(dir, "cannot read the link " + above + reason(p.error));
    case What::TooManyLinks: refuse(dir, "too many symbolic links above it" + reason(p.error));
    case What::OwnedByAnother:
        if (p.onTheWay)
            refuse(dir, kind + above + " belongs to another account (uid " + std::to_string(p.owner) +
                            "), which could put another bus in its place");
        refuse(dir, "the folder belongs to another account (uid " + std::to_string(p.owner) +
                        "), which could read the tokens' PIN hashes and rewrite the tokens");
    case What::WritableByOthers:
        refuse(dir, "others can write into the folder " + above + " (mode " + privatefolder::modeText(p.mode) +
                        ") and so put another bus in its place; it must be writable by its owner alone (chmod go-w)"
                        " or keep others from renaming what is not theirs (chmod +t)");
    case What::OpenToOthers:
        refuse(dir, "others can write into the folder (mode " + privatefolder::modeText(p.mode) +
                        "); it must be writable by its owner alone (chmod go-w)");
    case What::NotMadeInShared: {
        // The mode belongs to the parent of p.folder, so the parent is what gets named: /tmp/bus
        // gives "/tmp", while /bus leaves an empty string, shown as "/".
        const std::string holder = p.folder.substr(0, p.folder.rfind('/'));
        refuse(dir, "it is not there, and it is not made in " + (holder.empty() ? "/" : holder) +
                        ", which others can write into (mode " + privatefolder::modeText(p.mode) +
                        "): another account could have made it first; name a folder inside one of your own");
    }
    case What::CannotMake: throw BusError("cannot create bus folder " + dir + reason(p.error));
    case What::None:
    case What::NotAbsolute:
    case What::NotBelowStart: break;
    }
    refuse(dir, "cannot use the folder " + p.folder);
}

// `name` in the bus folder `dir`, open as `folder`.
void checkFile(const std::string &dir, const privatefolder::Folder &folder, const std::string &name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW describes a link itself; without it the checks below would judge the
    // link's target.
    if (::fstatat(folder.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Absence is no fault: SQLite makes its side files only when it needs them.
        if (errno == ENOENT) return;
        refuse(dir, "cannot examine " + name + reason(errno));
    }
    if (S_ISLNK(st.st_mode)) refuse(dir, name + " is a symbolic link");
    if (!S_ISREG(st.st_mode)) refuse(dir, name + " is not a regular file");
    if (st.st_uid != ::geteuid())
        refuse(dir, name + " belongs to another account (uid " + std::to_string(st.st_uid) +
                        "), which could read the tokens' PIN hashes and rewrite the tokens");
    // The mask covers all group and other bits: 0600 passes, while 0640 leaves 040 and is refused.
    if (st.st_mode & 077)
        refuse(dir, name + " is open to others (mode " + privatefolder::modeText(st.st_mode) +
                        "); the bus's files must be readable and writable by their owner alone (chmod 600)");
}

// O_EXCL fails with EEXIST if the name is taken, even by a link, so an existing file is never
// opened. That counts as success but says nothing about the file; judging it is checkFile's work.
void makeFile(const std::string &dir, const privatefolder::Folder &folder, const std::string &name) {
    const int fd =
        ::openat(folder.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        throw BusError("cannot create " + name + " in the token bus " + dir + reason(errno));
}

}  // namespace

// Returning does not mean that the bus is usable, only that its absence was not established. stat
// follows links, so a link to a folder passes here and is refused by the walk in openBusFolder.
void lookForBus(const std::string &dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) noBus(dir, "no such folder");
        return;  // the walk says why
    }
    if (!S_ISDIR(st.st_mode)) noBus(dir, "not a folder");
    if (::stat(busDatabasePath(dir).c_str(), &st) != 0) {
        if (errno == ENOENT) noBus(dir, std::string("the folder holds no ") + kBusDatabaseName);
        return;
    }
    // makeBusFiles leaves a file of zero bytes until SQLite first writes to it, so an empty one is
    // not yet a bus.
    if (S_ISREG(st.st_mode) && st.st_size == 0) noBus(dir, std::string("its ") + kBusDatabaseName + " is empty");
}

privatefolder::Folder openBusFolder(const std::string &dir, bool make) {
    if (dir.empty()) throw BusError("empty bus folder");
    privatefolder::Rules rules;
    rules.making = make ? privatefolder::Making::TheFolder : privatefolder::Making::Nothing;
    // Others may see the names in the folder because checkBusFiles demands that each file be
    // closed to them by its own mode.
    rules.privacy = privatefolder::Privacy::MayList;
    privatefolder::Folder folder = privatefolder::Folder::open(absolute(dir), rules);
    if (!folder.isOpen()) refuse(dir, folder.problem(), make);
    return folder;
}

void checkBusFiles(const std::string &dir, const privatefolder::Folder &folder) {
    const std::string database = kBusDatabaseName;
    // The side files need the same protection as the database: the -wal file can hold committed
    // pages not yet copied into it. All names are bare, as fstatat resolves them against the
    // folder's descriptor.
    for (const std::string &name : {database, database + "-wal", database + "-shm", database + "-journal",
                                    changeSignalPath(database)})
        checkFile(dir, folder, name);
}

// May be repeated: if the second file fails, the first stays, and a later call adds only what is
// missing.
void makeBusFiles(const std::string &dir, const privatefolder::Folder &folder) {
    makeFile(dir, folder, kBusDatabaseName);
    makeFile(dir, folder, changeSignalPath(kBusDatabaseName));
}

}  // namespace tokenbus
