#include "platform/tokenbus/bus_folder.h"

#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

void checkFile(const std::string &dir, const std::string &name) {
    const std::string path = dir + "/" + name;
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

}  // namespace

void checkBusIsPrivate(const std::string &dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) refuse(dir, std::string("cannot examine the folder (") + std::strerror(errno) + ")");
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
        checkFile(dir, name);
}

}  // namespace tokenbus
