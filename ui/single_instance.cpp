/*
 * Finds a folder private to the user and holds an flock on a file in it, so that a second process
 * can tell it is not the first. userLockFolders() lists the candidates in order of preference, and
 * acquire() takes the first that PrivateFolder opens. The descriptor in fd_ carries the lock from
 * acquire() to the destructor; errors go through fail(), which keeps the reason.
 */
#include "ui/single_instance.h"

#include "ui/private_folder.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The home directory of the user database: unlike $HOME, the environment
// does not move it.
QString homeOf(uid_t user)
{
    // sysconf gives -1 when it has no limit to report; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd *found = nullptr;
    // A user without an entry gives return value 0 with found null, so both are tested. pw_dir
    // points into buffer, hence the conversion to a QString before the buffer goes.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return QString();
    return QFile::decodeName(found->pw_dir);
}

QString lockError(const QString &file, int error)
{
    return QStringLiteral("не удалось заблокировать файл %1: %2")
        .arg(file, QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

LockFolder homeLockFolder(const QString &home)
{
    return {home + QStringLiteral("/.cache/telvoinit"), true, home};
}

QList<LockFolder> userLockFolders()
{
    const uid_t user = ::geteuid();
    QList<LockFolder> folders;
    const QString home = homeOf(user);
    if (!home.isEmpty())
        folders.append(homeLockFolder(home));
    // Only where the home cannot hold it; /run/user/<uid> before the
    // variable, which differs between starts more often.
    folders.append({QStringLiteral("/run/user/%1").arg(user), false});
    // An unset variable gives an empty path, which acquire() skips.
    folders.append({QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), false});
    return folders;
}

SingleInstanceGuard::SingleInstanceGuard(QList<LockFolder> folders) : folders_(std::move(folders)) {}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (fd_ >= 0)
        ::close(fd_);
}

SingleInstanceGuard::Result SingleInstanceGuard::fail(const QString &why)
{
    failure_ = why;
    return Result::Failed;
}

// To be called once per guard: an flock belongs to the open file description, so a second call
// would open the file anew and find the guard's own lock in the way.
SingleInstanceGuard::Result SingleInstanceGuard::acquire()
{
    QStringList passedOver;
    std::optional<PrivateFolder> folder;
    for (const LockFolder &candidate : folders_) {
        if (candidate.path.isEmpty())
            continue;
        PrivateFolder opened = PrivateFolder::open(candidate.path, candidate.make, candidate.start);
        if (opened.isOpen()) {
            folder.emplace(std::move(opened));
            break;
        }
        passedOver << opened.problem();
    }
    if (!folder)
        return fail(QStringLiteral("нет папки, доступной только этому пользователю, для защиты от второго запуска: ")
                    + passedOver.join(QStringLiteral("; ")));

    lockFile_ = folder->path() + QLatin1Char('/') + QLatin1String(kSingleInstanceLockName);
    // Close-on-exec: a child that outlived the program (the device-service
    // helper) would otherwise hold the lock on.
    fd_ = ::openat(folder->descriptor(), kSingleInstanceLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return fail(lockError(lockFile_, errno));
    struct stat status;
    // Asks about the opened descriptor rather than the path, so the check and the lock concern the
    // same file.
    if (::fstat(fd_, &status) != 0)
        return fail(lockError(lockFile_, errno));
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return fail(QStringLiteral("%1 — не обычный файл этого пользователя").arg(lockFile_));
    // LOCK_NB makes a taken lock return at once with EWOULDBLOCK, the one error that means another
    // holder rather than a failure.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return Result::Held;
    if (errno == EWOULDBLOCK)
        return Result::HeldByAnother;
    return fail(lockError(lockFile_, errno));
}
