#pragma once
// A folder that this user alone can use: a directory, not a symbolic link,
// owned by the process's user, with no access for group or others. Another
// local user can neither plant a file in it nor replace or lock one there.
//
// Nor can they move it: the folder is reached from a start folder (taken as
// it is, its links followed) one folder at a time, none of them a link, each
// owned by the user or root and none that others may write into unless its
// sticky bit keeps them from moving what is not theirs. Otherwise another
// account could move the folder aside, and the next start of the user would
// use, or make, another folder in its place.
//
// The folder is opened once and used through its descriptor (openat), so
// the folder that was checked is the folder used, whatever happens to its
// name meanwhile.
#include <QString>

class PrivateFolder {
public:
    // Opens `path` when it is such a folder, reached from `start`, a folder
    // at or above it. With `make`, missing folders below `start` are made
    // (mode 0700).
    static PrivateFolder open(const QString &path, bool make, const QString &start = QStringLiteral("/"));

    PrivateFolder(PrivateFolder &&other) noexcept;
    PrivateFolder &operator=(PrivateFolder &&other) noexcept;
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    ~PrivateFolder();

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    const QString &path() const { return path_; }
    // Why the folder is not open; empty when it is.
    const QString &problem() const { return problem_; }

private:
    PrivateFolder(QString path, int fd, QString problem);

    QString path_;
    int fd_ = -1;
    QString problem_;
};
