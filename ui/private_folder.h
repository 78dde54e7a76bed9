#pragma once
// A folder that this user alone can use, for the single-instance lock: the
// folder walker (platform/privatefolder) with its problems worded for the
// log, in Russian as the program's other messages.
//
// The folder is a directory, not a symbolic link, of the process's user,
// with no access for group or others; another local user can neither plant
// a file in it nor replace or lock one there. Nor can they move it, or make
// its place depend on what they did: it is reached from a start folder one
// folder at a time, links followed only to folders and links of the user or
// root, none of which others may write into unless its sticky bit keeps
// them from moving what is not theirs; a missing folder is made only where
// neither group nor others may write. It is used through its descriptor
// (openat), so the folder that was checked is the folder used.
#include "platform/privatefolder/private_folder.h"

#include <QString>

class PrivateFolder {
public:
    // Opens `path` when it is such a folder, reached from `start`, a folder
    // at or above it. With `make`, missing folders below `start` are made
    // (mode 0700).
    static PrivateFolder open(const QString &path, bool make, const QString &start = QStringLiteral("/"));

    bool isOpen() const { return folder_.isOpen(); }
    int descriptor() const { return folder_.descriptor(); }
    const QString &path() const { return path_; }
    // Why the folder is not open; empty when it is.
    const QString &problem() const { return problem_; }

private:
    PrivateFolder(QString path, privatefolder::Folder folder, QString problem);

    QString path_;
    privatefolder::Folder folder_;
    QString problem_;
};
