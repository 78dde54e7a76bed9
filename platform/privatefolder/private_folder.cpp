/*
 * Walks an absolute path name by name, holding a descriptor for each folder from the start down,
 * so that each lookup and mkdirat is relative to a folder already checked. Folder::open keeps two
 * lists, the names still to walk and the stack of folders reached. An ordinary name pushes a
 * folder, ".." pops one, and a link puts its target's names in front of the rest. A folder is
 * checked before a name is looked up in it, and the last one against the wanted privacy. The first
 * problem ends the walk, and the descriptors held close themselves.
 */
#include "platform/privatefolder/private_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

namespace privatefolder {

namespace {

// As the kernel, which gives up a path after this many links.
constexpr int kMostLinksFollowed = 40;

// With O_PATH and O_NOFOLLOW together a link is opened as itself instead of failing with ELOOP, so
// fstat can tell a link from a folder.
constexpr int kOpenEntry = O_PATH | O_NOFOLLOW | O_CLOEXEC;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // After the swap the source holds the old descriptor, and its destructor closes it.
    Descriptor &operator=(Descriptor &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A folder reached: its descriptor and its path through no link.
struct Reached {
    Descriptor fd;
    std::string path;
};

// The path's names in order; empty ones (from "//" or a trailing "/") go.
std::deque<std::string> namesOf(const std::string &path) {
    std::deque<std::string> names;
    std::size_t begin = 0;
    // The bound includes the size, so a trailing "/" takes one more round that adds nothing:
    // "/a//b/" gives "a" and "b".
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

std::string child(const std::string &folder, const std::string &name) {
    return (folder == "/" ? folder : folder + "/") + name;
}

bool isUsers(uid_t owner) { return owner == ::geteuid(); }
// The sticky bit is left to the caller: this is true for 0775 and 01777, false for 0755.
bool othersMayWrite(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

Problem problemOf(What what, std::string folder, bool onTheWay, int error = 0, const struct stat *st = nullptr) {
    Problem p;
    p.what = what;
    p.folder = std::move(folder);
    p.onTheWay = onTheWay;
    p.error = error;
    if (st) {
        p.owner = st->st_uid;
        p.mode = st->st_mode;
    }
    return p;
}

Problem openProblem(const std::string &folder, bool onTheWay, int error) {
    switch (error) {
    case ENOENT: return problemOf(What::Missing, folder, onTheWay, error);
    case ENOTDIR: return problemOf(What::NotAFolder, folder, onTheWay, error);
    default: return problemOf(What::CannotOpen, folder, onTheWay, error);
    }
}

// A folder passed: no one but root and the user may move what is in it.
Problem passageProblem(const Reached &folder) {
    struct stat st {};
    if (::fstat(folder.fd.get(), &st) != 0) return problemOf(What::CannotOpen, folder.path, true, errno);
    if (st.st_uid != 0 && !isUsers(st.st_uid)) return problemOf(What::OwnedByAnother, folder.path, true, 0, &st);
    if (othersMayWrite(st.st_mode) && !(st.st_mode & S_ISVTX))
        return problemOf(What::WritableByOthers, folder.path, true, 0, &st);
    return {};
}

// The folder asked for: the user's, granting group and others no more than `privacy`.
Problem privacyProblem(const Reached &folder, Privacy privacy) {
    struct stat st {};
    if (::fstat(folder.fd.get(), &st) != 0) return problemOf(What::CannotOpen, folder.path, false, errno);
    if (!isUsers(st.st_uid)) return problemOf(What::OwnedByAnother, folder.path, false, 0, &st);
    // In octal, NoAccess refuses any bit of 0077 and MayList any bit of 0022, so 0755 passes only
    // under MayList.
    const mode_t refused = privacy == Privacy::NoAccess ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    if (st.st_mode & refused) return problemOf(What::OpenToOthers, folder.path, false, 0, &st);
    return {};
}

bool makes(Making making, bool last) {
    return making == Making::EveryFolder || (making == Making::TheFolder && last);
}

// The names of `path` below `start`; false when it is not at or below it.
bool namesBelow(const std::string &start, const std::string &path, std::deque<std::string> *names) {
    const std::deque<std::string> above = namesOf(start);
    *names = namesOf(path);
    // Whole names are compared, so "/home/ab" is not below "/home/a". Equal paths leave no names,
    // and the start itself is then the folder asked for.
    if (names->size() < above.size() || !std::equal(above.begin(), above.end(), names->begin())) return false;
    names->erase(names->begin(), names->begin() + static_cast<std::ptrdiff_t>(above.size()));
    return true;
}

std::string pathOf(const std::deque<std::string> &names) {
    std::string path;
    for (const std::string &name : names) path += "/" + name;
    return path.empty() ? "/" : path;
}

Descriptor openFolder(const std::string &path) {
    return Descriptor(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::string modeText(mode_t mode) {
    // The mask leaves at most four octal digits, which fit with the ending null; 040755 gives
    // "0755".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

Folder::Folder(int fd, std::string path, Problem problem)
    : fd_(fd), path_(std::move(path)), problem_(std::move(problem)) {}

Folder::Folder(Folder &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), problem_(std::move(other.problem_)) {}

Folder &Folder::operator=(Folder &&other) noexcept {
    // Without this test, assigning a folder to itself would close the descriptor and then keep its
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        problem_ = std::move(other.problem_);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder Folder::open(const std::string &path, const Rules &rules) {
    const auto refused = [&path](Problem p) { return Folder(-1, path, std::move(p)); };
    if (path.empty() || path.front() != '/' || rules.start.empty() || rules.start.front() != '/')
        return refused(problemOf(What::NotAbsolute, path, false));
    std::deque<std::string> names;
    if (!namesBelow(rules.start, path, &names)) return refused(problemOf(What::NotBelowStart, path, false));

    // The folders reached, from the start (or from "/", after a link to an
    // absolute path) down to the last one.
    std::vector<Reached> reached;
    const std::string start = pathOf(namesOf(rules.start));
    if (Descriptor fd = openFolder(rules.start); fd.get() >= 0)
        reached.push_back({std::move(fd), start});
    else
        return refused(openProblem(start, !names.empty(), errno));
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // The first folder is not popped, so `reached` never becomes empty here and back()
            // stays valid. At "/" itself ".." stays where it is, as in the kernel.
            if (reached.size() > 1)
                reached.pop_back();
            else if (reached.back().path != "/")
                return refused(problemOf(What::NotBelowStart, reached.back().path, true));
            continue;
        }
        // This reference holds only until `reached` changes, so `next` is built beforehand and
        // `parent` is not used after a clear or push_back.
        const Reached &parent = reached.back();
        if (Problem p = passageProblem(parent); p.what != What::None) return refused(std::move(p));
        const bool last = names.empty();
        const std::string next = child(parent.path, name);

        Descriptor entry(::openat(parent.fd.get(), name.c_str(), kOpenEntry));
        bool made = false;
        if (entry.get() < 0 && errno == ENOENT && makes(rules.making, last)) {
            struct stat above {};
            if (::fstat(parent.fd.get(), &above) != 0)
                return refused(problemOf(What::CannotOpen, parent.path, true, errno));
            // passageProblem has already refused a writable parent without the sticky bit, so what
            // is caught here is a sticky one such as 01777.
            if (othersMayWrite(above.st_mode)) {
                Problem p = problemOf(What::NotMadeInShared, next, !last);
                p.owner = above.st_uid;
                p.mode = above.st_mode;
                return refused(std::move(p));
            }
            // The umask can only take bits away from 0700, so group and others get nothing
            // whatever it is.
            if (::mkdirat(parent.fd.get(), name.c_str(), 0700) == 0)
                made = true;
            else if (errno != EEXIST)  // another start of the user's made it meanwhile: as good
                return refused(problemOf(What::CannotMake, next, !last, errno));
            // mkdirat returns no descriptor, so the name is opened again. The old value was -1, so
            // the assignment closes nothing and the errno of a failed openat is still there for
            // the next check.
            entry = Descriptor(::openat(parent.fd.get(), name.c_str(), kOpenEntry));
        }
        if (entry.get() < 0) return refused(openProblem(next, !last, errno));
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0) return refused(problemOf(What::CannotOpen, next, !last, errno));

        if (S_ISLNK(st.st_mode)) {
            if (last) return refused(problemOf(What::Link, next, false, 0, &st));
            // In a sticky folder its owner could point it elsewhere.
            if (st.st_uid != 0 && !isUsers(st.st_uid))
                return refused(problemOf(What::OwnedByAnother, next, true, 0, &st));
            // Counted over the whole walk, not for each name: the 41st link is refused, which also
            // ends a loop of links.
            if (++links > kMostLinksFollowed) return refused(problemOf(What::TooManyLinks, next, true, ELOOP));
            char target[PATH_MAX];
            // The empty name reads the very link `entry` holds, the one whose owner was just
            // checked. No null is added, and a target that fills the buffer may have been cut, so
            // it counts as too long.
            const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
            if (n <= 0 || n >= static_cast<ssize_t>(sizeof target))
                return refused(
                    problemOf(What::CannotReadLink, next, true, n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG));
            const std::string to(target, static_cast<std::size_t>(n));
            const std::deque<std::string> targetNames = namesOf(to);
            // With "a" still to walk, a link to "../x" leaves "..", "x", "a". A relative target
            // goes on from the folder holding the link, which is still the last one reached.
            names.insert(names.begin(), targetNames.begin(), targetNames.end());
            if (to.front() == '/') {
                Descriptor root = openFolder("/");
                if (root.get() < 0) return refused(problemOf(What::CannotOpen, "/", true, errno));
                reached.clear();
                reached.push_back({std::move(root), "/"});
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return refused(problemOf(What::NotAFolder, next, !last, 0, &st));
        // When the name already existed, `made` is false and the owner is left to the next
        // passageProblem or to privacyProblem.
        if (made && !isUsers(st.st_uid)) return refused(problemOf(What::OwnedByAnother, next, !last, 0, &st));
        reached.push_back({std::move(entry), next});
    }
    Reached &folder = reached.back();
    if (Problem p = privacyProblem(folder, rules.privacy); p.what != What::None) return refused(std::move(p));
    // Released, or the end of `reached` would close the descriptor the returned Folder now owns.
    return Folder(folder.fd.release(), folder.path, {});
}

}  // namespace privatefolder
