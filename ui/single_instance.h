#pragma once
// One workstation per user on this machine.
//
// The guard is an exclusive lock (flock) on the file "Dedovov AVEDE Dezu" in
// a folder that the user alone can use (private_folder.h): the first process
// takes it, every later one finds it taken and ends. The kernel lets go of a
// lock when its holder ends, however it ends, so a killed instance leaves
// nothing in the way. The file itself stays: removing it would let a start
// that opened it just before lock a file nobody else finds any more.
//
// Never in a folder that other users can write to, such as /tmp: there
// another local user could make the file (or a System V key derived from
// it) first and so keep every start from happening. The lock is the same
// file for every start of the user, with or without a login session and
// whatever the environment says: a start that looked in another folder
// would find no lock there and run beside the first. So the first folder
// (userLockFolders) is one in the home directory of the user database (not
// $HOME), made when missing; only where that cannot be made, or is not
// private, the lock goes to /run/user/<uid>, else to $XDG_RUNTIME_DIR. A
// folder that is not private, or that another account could move aside
// (private_folder.h), is passed over, and a missing one is made only where
// no other account could have made it first, so nothing another account
// does decides where the lock is: in a ~/.cache that others may write into
// (sticky or not) the folder is never made, and every start goes on alike.
// The folder in the home is checked from the home down (the administrator
// places the home), the others from '/'; a link on the way (~/.cache linked
// to a folder on another disk) is followed to folders that are checked in
// turn.
#include <QList>
#include <QString>

inline constexpr char kSingleInstanceLockName[] = "Dedovov AVEDE Dezu";

// A folder the lock may be in; with `make`, made when missing. It is
// reached from `start` (PrivateFolder::open).
struct LockFolder {
    QString path;
    bool make = false;
    QString start = QStringLiteral("/");
};

// <home>/.cache/telvoinit, made, reached from the home.
LockFolder homeLockFolder(const QString &home);

// homeLockFolder of the user database's home, /run/user/<uid>,
// $XDG_RUNTIME_DIR.
QList<LockFolder> userLockFolders();

class SingleInstanceGuard {
public:
    enum class Result {
        Held,            // this process is the instance
        HeldByAnother,   // another process of the user is
        Failed,          // no private folder, or the file cannot be locked
    };

    // The lock is kSingleInstanceLockName in the first private folder of
    // `folders` (empty paths are skipped).
    explicit SingleInstanceGuard(QList<LockFolder> folders);
    ~SingleInstanceGuard();  // lets go of the lock
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    Result acquire();
    // After Failed: why, for the log.
    const QString &failure() const { return failure_; }
    // The file that was locked or found locked.
    const QString &lockFile() const { return lockFile_; }

private:
    Result fail(const QString &why);

    QList<LockFolder> folders_;
    int fd_ = -1;
    QString failure_;
    QString lockFile_;
};
