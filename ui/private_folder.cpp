/*
 * Opens a folder through the walker in platform/privatefolder and turns the walker's problem into
 * one Russian sentence. open() encodes both paths for the file system, sets the walking rules, and
 * stores the resulting folder and the sentence side by side. A failure is not thrown but kept in
 * the returned object, so callers have to test isOpen() before they use the descriptor.
 */
#include "ui/private_folder.h"

#include <QFile>

#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace {

using privatefolder::Problem;
using privatefolder::What;

// Takes the error number saved with the problem, since errno may have changed by the time the text
// is made.
QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The walker's problem with the folder `path`, reached from `start`.
QString problemText(const Problem &p, const QString &path, const QString &start)
{
    // A problem on the way names the folder it was on the way to.
    const QString folder = p.onTheWay ? QFile::decodeName(p.folder.c_str()) : path;
    QString text;
    switch (p.what) {
    case What::None: return QString();
    case What::NotAbsolute: return QStringLiteral("путь «%1» не абсолютный").arg(path);
    // Two cases share this value: the requested path itself does not start at the start folder, or
    // a link met on the way leads out of it. The first is a complete sentence and returns at once.
    case What::NotBelowStart:
        if (!p.onTheWay)
            return QStringLiteral("путь «%1» не ведёт от папки %2").arg(path, start);
        text = QStringLiteral("ссылка ведёт из папки %1").arg(folder);
        break;
    case What::Missing: text = QStringLiteral("папки %1 нет").arg(folder); break;
    case What::NotAFolder: text = QStringLiteral("%1 — не папка").arg(folder); break;
    case What::Link: text = QStringLiteral("%1 — символическая ссылка").arg(folder); break;
    case What::CannotOpen:
        text = QStringLiteral("не удалось открыть папку %1: %2").arg(folder, systemError(p.error));
        break;
    case What::CannotReadLink:
        text = QStringLiteral("не удалось прочитать ссылку %1: %2").arg(folder, systemError(p.error));
        break;
    case What::TooManyLinks: text = QStringLiteral("слишком много символических ссылок до %1").arg(folder); break;
    case What::OwnedByAnother:
        // The mode tells whether the foreign owner is that of a link or of a folder.
        text = (S_ISLNK(p.mode) ? QStringLiteral("ссылка %1 принадлежит другому пользователю")
                                : QStringLiteral("папка %1 принадлежит другому пользователю"))
                   .arg(folder);
        break;
    case What::WritableByOthers: text = QStringLiteral("в папку %1 могут писать другие пользователи").arg(folder); break;
    case What::OpenToOthers: text = QStringLiteral("папка %1 доступна другим пользователям").arg(folder); break;
    case What::NotMadeInShared: {
        // The problem names the folder that was not made; cutting at the last slash gives the
        // shared parent, so "/a/b/c" yields "/a/b".
        const QString made = QFile::decodeName(p.folder.c_str());
        text = QStringLiteral("папки %1 нет, и она не создаётся: в папку %2 могут писать другие пользователи")
                   .arg(folder, made.left(made.lastIndexOf(QLatin1Char('/'))));
        break;
    }
    case What::CannotMake:
        text = QStringLiteral("не удалось создать папку %1: %2").arg(folder, systemError(p.error));
        break;
    }
    // For "/a/b/c" with "/a/b" missing this reads "путь к папке /a/b/c: папки /a/b нет". The
    // two-argument arg() fills both places in one pass, so a "%2" inside a path is not replaced.
    return p.onTheWay ? QStringLiteral("путь к папке %1: %2").arg(path, text) : text;
}

}  // namespace

PrivateFolder::PrivateFolder(QString path, privatefolder::Folder folder, QString problem)
    : path_(std::move(path)), folder_(std::move(folder)), problem_(std::move(problem))
{
}

PrivateFolder PrivateFolder::open(const QString &path, bool make, const QString &start)
{
    privatefolder::Rules rules;
    rules.start = QFile::encodeName(start).toStdString();
    rules.making = make ? privatefolder::Making::EveryFolder : privatefolder::Making::Nothing;
    rules.privacy = privatefolder::Privacy::NoAccess;
    privatefolder::Folder folder = privatefolder::Folder::open(QFile::encodeName(path).toStdString(), rules);
    // Worded before the folder is moved into the result, because the text is read from it.
    const QString problem = problemText(folder.problem(), path, start);
    return PrivateFolder(path, std::move(folder), problem);
}
