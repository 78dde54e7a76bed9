/*
 * Shows a file in the desktop's file manager. showFileInFolder first asks over the D-Bus session
 * bus to have the file itself shown, and if that fails it starts xdg-open on the containing
 * folder. Both steps pass through a replaceable set of calls, held in one atomic pointer.
 */
#include "platform/filemanager/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <atomic>

namespace filemanager {

namespace {

constexpr int kCallTimeoutMs = 5000;

bool showItemsOnSessionBus(const QStringList &uris, const QString &startupId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << startupId;
    // Blocks the caller for up to 5000 ms; an error reply or a timeout counts as failure and leads
    // to the fallback.
    return bus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

bool startProgramDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

// Not owned: a replacement must stay alive as long as it is set, and null brings the real calls
// back.
std::atomic<const FileManagerCalls *> replacedCalls{nullptr};

bool showItems(const QStringList &uris, const QString &startupId)
{
    const FileManagerCalls *replaced = replacedCalls.load();
    // A replacement may leave this member empty, in which case the real call is used.
    return replaced && replaced->showItems ? replaced->showItems(uris, startupId)
                                           : showItemsOnSessionBus(uris, startupId);
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    const FileManagerCalls *replaced = replacedCalls.load();
    return replaced && replaced->startDetached ? replaced->startDetached(program, arguments)
                                               : startProgramDetached(program, arguments);
}

}  // namespace

void setFileManagerCalls(const FileManagerCalls *replacement) { replacedCalls.store(replacement); }

bool showFileInFolder(const QString &path)
{
    const QFileInfo file(path);
    const QString absolute = file.absoluteFilePath();
    if (showItems({QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)}, QString()))
        return true;
    // True here means that xdg-open was started, not that a folder was opened.
    return startDetached(QStringLiteral("xdg-open"), {QDir::toNativeSeparators(file.absolutePath())});
}

}  // namespace filemanager
