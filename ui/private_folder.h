#pragma once
// A folder that this user alone can use: a directory, not a symbolic link,
// owned by the process's user, with no access for group or others. Another
// local user can neither plant a file in it nor replace or lock one there.
//
// The folder is opened once and used through its descriptor (openat), so
// the folder that was checked is the folder used, whatever happens to its
// name meanwhile.
#include <QString>

class PrivateFolder {
public:
    // Opens `path` when it is such a folder. With `make`, a missing folder
    // is made first (mode 0700), its missing parent too.
    static PrivateFolder open(const QString &path, bool make);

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
