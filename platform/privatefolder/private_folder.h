// A folder that only this user (and root) can change, found by walking to
// it one folder at a time through descriptors, for what holds secrets or
// must be found again in the same place: the token bus, the single-instance
// lock, the VNC display's folder.
//
// Another local account must neither reach into the folder nor change what
// its path names. So every folder passed on the way (and every symbolic
// link followed, whose target is walked and checked in turn) belongs to
// root or to the user, and group or others may write into a folder passed
// only where its sticky bit keeps them from renaming what is not theirs
// (as in /tmp). The folder reached belongs to the user, and group and
// others may not write into it, sticky bit or not: it holds the entries
// that are made or locked there. It is not itself a link.
//
// A missing folder is made (mode 0700) only in a folder that neither group
// nor others may write into, sticky bit or not: where another account could
// have made the same name first, the place of the folder would depend on
// what that account did. The walk makes it through the descriptor of the
// folder it checked (mkdirat), then opens what it made and checks that it
// is a folder of the user's.
//
// Each folder is opened once (O_PATH, no link followed) and the next one
// through it, so what was checked is what is used. The path returned names
// the folder through no link; it keeps naming that folder, since no other
// account can rename anything along it, and serves a library that takes
// paths alone (SQLite resolves every link of a path itself and opens by the
// result, /proc/self/fd/N included).
//
// Plain C++ without Qt, beneath the token bus and the user interface: each
// caller words the problems itself, from the structured Problem.
#pragma once

#include <sys/types.h>

#include <string>

namespace privatefolder {

// Which missing folders the walk makes.
enum class Making {
    Nothing,
    TheFolder,    // the folder asked for, never one above it
    EveryFolder,  // it and the folders above it below the start
};

// What the folder reached may grant group and others.
enum class Privacy {
    MayList,   // no write; they may list and enter it
    NoAccess,  // nothing at all
};

struct Rules {
    // The walk begins here: an absolute folder at or above the path, taken
    // as it is (links in it followed unchecked), itself checked as a folder
    // passed. A ".." that would leave it is refused.
    std::string start = "/";
    Making making = Making::Nothing;
    Privacy privacy = Privacy::NoAccess;
};

enum class What {
    None,
    NotAbsolute,       // the path or the start is not absolute
    NotBelowStart,     // the path (or a link's "..") leads out of the start
    Missing,           // `folder` is not there
    NotAFolder,        // `folder` is something else
    Link,              // the folder asked for is a symbolic link
    CannotOpen,        // `error` says why
    CannotReadLink,    // `error` says why
    TooManyLinks,      // more than the kernel would follow
    OwnedByAnother,    // `owner` owns `folder` (a folder or a link)
    WritableByOthers,  // a folder passed: group or others may write into it without the sticky bit (`mode`)
    OpenToOthers,      // the folder asked for grants group or others more than its Privacy (`mode`)
    NotMadeInShared,   // `folder` is missing and not made: group or others may write into the folder that would
                       // hold it (its `mode`)
    CannotMake,        // mkdirat failed, `error` says why
};

struct Problem {
    What what = What::None;
    std::string folder;     // the folder or link concerned, its path from the start through no link
    bool onTheWay = false;  // a folder or link passed on the way, not the folder asked for
    int error = 0;          // errno, where a call failed
    uid_t owner = 0;
    mode_t mode = 0;        // with the file type bits
};

// A problem's mode as people read it, for the callers' wordings: "0777".
std::string modeText(mode_t mode);

class Folder {
public:
    // Walks from rules.start to `path` (absolute, at or below the start).
    static Folder open(const std::string &path, const Rules &rules);

    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();

    bool isOpen() const { return fd_ >= 0; }
    // O_PATH, close-on-exec: for the *at calls (openat, mkdirat, fstatat).
    int descriptor() const { return fd_; }
    // The folder's path through no link (from the start as given).
    const std::string &path() const { return path_; }
    // Why it is not open; What::None when it is.
    const Problem &problem() const { return problem_; }

private:
    Folder(int fd, std::string path, Problem problem);

    int fd_ = -1;
    std::string path_;
    Problem problem_;
};

}  // namespace privatefolder
