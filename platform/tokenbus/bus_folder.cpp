#include "platform/tokenbus/bus_folder.h"

#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace tokenbus {

namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

[[noreturn]] void refuse(const std::string &dir, const std::string &why) {
    throw BusError("refusing the token bus " + dir + ": " + why);
}

// `name` in the bus folder `dir`, found at `folder`.
void checkFile(const std::string &dir, const std::string &folder, const std::string &name) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        refuse(dir, "cannot examine " + name + " (" + std::strerror(errno) + ")");
    }
    if (S_ISLNK(st.st_mode)) refuse(dir, name + " is a symbolic link");
    if (!S_ISREG(st.st_mode)) refuse(dir, name + " is not a regular file");
    if (st.st_uid != ::geteuid())
        refuse(dir, name + " belongs to another account (uid " + std::to_string(st.st_uid) +
                        "), which could read the tokens' PIN hashes and rewrite the tokens");
    if (st.st_mode & 077)
        refuse(dir, name + " is open to others (mode " + octal(st.st_mode) +
                        "); the bus's files must be readable and writable by their owner alone (chmod 600)");
}

// As the kernel, which gives up a path after this many links.
constexpr int kMostLinksFollowed = 40;

// The path's names in order; empty ones (from "//" or a trailing "/") go.
std::deque<std::string> namesOf(const std::string &path) {
    std::deque<std::string> names;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

std::string absolute(const std::string &dir) {
    if (dir.front() == '/') return dir;
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd) refuse(dir, std::string("cannot find the current folder (") + std::strerror(errno) + ")");
    std::string path = std::string(cwd) + "/" + dir;
    std::free(cwd);
    return path;
}

std::string linkTarget(const std::string &dir, const std::string &link) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) {
        const int error = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
        refuse(dir, "cannot read the link " + link + " above it (" + std::strerror(error) + ")");
    }
    return std::string(target, static_cast<std::size_t>(n));
}

void checkFolderAbove(const std::string &dir, const std::string &folder, const struct stat &st) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        refuse(dir, "the folder " + folder + " above it belongs to another account (uid " + std::to_string(st.st_uid) +
                        "), which could put another bus in its place");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        refuse(dir, "others can write into the folder " + folder + " above it (mode " + octal(st.st_mode) +
                        ") and so put another bus in its place; it must be writable by its owner alone (chmod go-w)"
                        " or keep others from renaming what is not theirs (chmod +t)");
}

}  // namespace

std::string checkFoldersAboveBus(const std::string &dir) {
    if (dir.empty()) throw BusError("empty bus folder");
    std::deque<std::string> names = namesOf(absolute(dir));
    if (names.empty()) return "/";
    const std::string bus = names.back();  // the bus folder itself: checkBusIsPrivate's
    names.pop_back();
    struct stat st {};
    if (::lstat("/", &st) != 0) refuse(dir, std::string("cannot examine the folder / (") + std::strerror(errno) + ")");
    checkFolderAbove(dir, "/", st);
    std::string reached;  // the folders passed so far, through no link; empty for "/"
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            const std::size_t slash = reached.rfind('/');
            reached.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = reached + "/" + name;
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT)
                refuse(dir, "cannot examine the folder " + next + " above it (" + std::strerror(errno) + ")");
            reached = next;
            for (const std::string &rest : names) reached += "/" + rest;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMostLinksFollowed) refuse(dir, "too many symbolic links above it");
            const std::string target = linkTarget(dir, next);
            std::deque<std::string> targetNames = namesOf(target);
            names.insert(names.begin(), targetNames.begin(), targetNames.end());
            if (target.front() == '/') reached.clear();
            continue;
        }
        if (!S_ISDIR(st.st_mode)) refuse(dir, next + " above it is not a folder");
        checkFolderAbove(dir, next, st);
        reached = next;
    }
    return reached + "/" + bus;
}

void checkBusIsPrivate(const std::string &dir, const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) refuse(dir, std::string("cannot examine the folder (") + std::strerror(errno) + ")");
    if (S_ISLNK(st.st_mode)) refuse(dir, "it is a symbolic link; name the folder itself");
    if (!S_ISDIR(st.st_mode)) refuse(dir, "not a folder");
    if (st.st_uid != ::geteuid())
        refuse(dir, "the folder belongs to another account (uid " + std::to_string(st.st_uid) +
                        "), which could read the tokens' PIN hashes and rewrite the tokens");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        refuse(dir, "others can write into the folder (mode " + octal(st.st_mode) +
                        "); it must be writable by its owner alone (chmod go-w)");
    const std::string database = kBusDatabaseName;
    for (const std::string &name : {database, database + "-wal", database + "-shm", database + "-journal",
                                    changeSignalPath(database)})
        checkFile(dir, path, name);
}

}  // namespace tokenbus
