#include "ui/private_folder.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

QString folderSystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A descriptor closed when it goes out of scope, unless released.
class FolderDescriptor {
public:
    explicit FolderDescriptor(int fd = -1) : fd_(fd) {}
    FolderDescriptor(const FolderDescriptor &) = delete;
    FolderDescriptor &operator=(const FolderDescriptor &) = delete;
    ~FolderDescriptor() { reset(-1); }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Why `name` in the folder `parent` could not be opened as a folder.
QString openProblem(int parent, const QByteArray &name, const QString &path, int error)
{
    struct stat status;
    // O_NOFOLLOW with O_DIRECTORY refuses a link as ENOTDIR, without it as
    // ELOOP: only the entry itself tells a link from a file.
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
        return QStringLiteral("%1 — символическая ссылка").arg(path);
    switch (error) {
    case ENOENT: return QStringLiteral("папки %1 нет").arg(path);
    case ENOTDIR: return QStringLiteral("%1 — не папка").arg(path);
    default: return QStringLiteral("не удалось открыть папку %1: %2").arg(path, folderSystemError(error));
    }
}

// A folder on the way: nobody but the user and root may move what is in it.
QString passageProblem(const QString &path, int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return QStringLiteral("не удалось проверить папку %1: %2").arg(path, folderSystemError(errno));
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("папка %1 принадлежит другому пользователю").arg(path);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        return QStringLiteral("в папку %1 могут писать другие пользователи").arg(path);
    return QString();
}

// The folder itself: the user's alone.
QString privacyProblem(const QString &path, int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return QStringLiteral("не удалось проверить папку %1: %2").arg(path, folderSystemError(errno));
    if (status.st_uid != ::geteuid())
        return QStringLiteral("папка %1 принадлежит другому пользователю").arg(path);
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("папка %1 доступна другим пользователям").arg(path);
    return QString();
}

// Opens `name` in `parent` as a folder, no link; with `make`, makes it when
// missing. -1 and errno on failure.
int openChildFolder(int parent, const QByteArray &name, bool make)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.constData(), flags);
    if (fd < 0 && errno == ENOENT && make) {
        // Another start may make it at the same moment: either is fine.
        if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parent, name.constData(), flags);
    }
    return fd;
}

// The names below `start` on the way to `path`; false when `path` is not
// at or below `start`.
bool namesBelow(const QString &start, const QString &path, QStringList *names)
{
    const QString base = start.endsWith(QLatin1Char('/')) ? start : start + QLatin1Char('/');
    if (path != start && !path.startsWith(base))
        return false;
    *names = path.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return true;
}

}  // namespace

PrivateFolder::PrivateFolder(QString path, int fd, QString problem)
    : path_(std::move(path)), fd_(fd), problem_(std::move(problem))
{
}

PrivateFolder::PrivateFolder(PrivateFolder &&other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), problem_(std::move(other.problem_))
{
}

PrivateFolder &PrivateFolder::operator=(PrivateFolder &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        problem_ = std::move(other.problem_);
    }
    return *this;
}

PrivateFolder::~PrivateFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

PrivateFolder PrivateFolder::open(const QString &path, bool make, const QString &start)
{
    const auto refused = [&path](const QString &problem) { return PrivateFolder(path, -1, problem); };
    // A problem on the way names the folder it was on the way to.
    const auto refusedOnTheWay = [&path](const QString &problem) {
        return PrivateFolder(path, -1, QStringLiteral("путь к папке %1: %2").arg(path, problem));
    };
    if (!path.startsWith(QLatin1Char('/')))
        return refused(QStringLiteral("путь «%1» не абсолютный").arg(path));
    QStringList names;
    if (!start.startsWith(QLatin1Char('/')) || !namesBelow(start, path, &names))
        return refused(QStringLiteral("путь «%1» не ведёт от папки %2").arg(path, start));
    if (names.contains(QStringLiteral(".")) || names.contains(QStringLiteral("..")))
        return refused(QStringLiteral("в пути «%1» есть «.» или «..»").arg(path));

    FolderDescriptor folder(::open(QFile::encodeName(start).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        const QString problem = error == ENOENT ? QStringLiteral("папки %1 нет").arg(start)
                                                : QStringLiteral("не удалось открыть папку %1: %2")
                                                      .arg(start, folderSystemError(error));
        return names.isEmpty() ? refused(problem) : refusedOnTheWay(problem);
    }
    QString reached = start;
    for (int i = 0; i < names.size(); ++i) {
        const QString problem = passageProblem(reached, folder.get());
        if (!problem.isEmpty())
            return refusedOnTheWay(problem);
        const QString next = (reached.endsWith(QLatin1Char('/')) ? reached : reached + QLatin1Char('/')) + names[i];
        const QByteArray name = QFile::encodeName(names[i]);
        const int child = openChildFolder(folder.get(), name, make);
        if (child < 0) {
            const QString problem = openProblem(folder.get(), name, next, errno);
            return i + 1 == names.size() ? refused(problem) : refusedOnTheWay(problem);
        }
        folder.reset(child);
        reached = next;
    }
    const QString problem = privacyProblem(path, folder.get());
    if (!problem.isEmpty())
        return refused(problem);
    return PrivateFolder(path, folder.release(), QString());
}
