#include "ui/private_folder.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void makeFolder(const QString &path)
{
    // Failures show when the folder is opened.
    (void)::mkdir(QFile::encodeName(QFileInfo(path).path()).constData(), 0700);
    (void)::mkdir(QFile::encodeName(path).constData(), 0700);
}

QString openProblem(const QString &path, int error)
{
    switch (error) {
    case ENOENT: return QStringLiteral("папки %1 нет").arg(path);
    // O_NOFOLLOW refuses a link as the last part of the path.
    case ELOOP: return QStringLiteral("%1 — символическая ссылка").arg(path);
    case ENOTDIR: return QStringLiteral("%1 — не папка").arg(path);
    default: return QStringLiteral("не удалось открыть папку %1: %2").arg(path, systemError(error));
    }
}

QString privacyProblem(const QString &path, int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return QStringLiteral("не удалось проверить папку %1: %2").arg(path, systemError(errno));
    if (status.st_uid != ::geteuid())
        return QStringLiteral("папка %1 принадлежит другому пользователю").arg(path);
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("папка %1 доступна другим пользователям").arg(path);
    return QString();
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

PrivateFolder PrivateFolder::open(const QString &path, bool make)
{
    if (!path.startsWith(QLatin1Char('/')))
        return PrivateFolder(path, -1, QStringLiteral("путь «%1» не абсолютный").arg(path));
    if (make)
        makeFolder(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return PrivateFolder(path, -1, openProblem(path, errno));
    const QString problem = privacyProblem(path, fd);
    if (!problem.isEmpty()) {
        ::close(fd);
        return PrivateFolder(path, -1, problem);
    }
    return PrivateFolder(path, fd, QString());
}
