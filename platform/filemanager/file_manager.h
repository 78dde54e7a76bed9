#pragma once
// The desktop's file manager, opened on a folder with one file selected: on
// Windows the workstation starts Explorer with "/select," and the file's
// path. Here the freedesktop file-manager interface does it: ShowItems of
// org.freedesktop.FileManager1 on the session bus (Nautilus, Dolphin, Nemo,
// Caja, Thunar...). Without a session bus or such a file manager, xdg-open
// opens the file's folder, started detached with the folder as its only
// argument (no shell). Both calls are one replaceable set, so tests can see
// what would be started.
#include <QString>
#include <QStringList>

#include <functional>

namespace filemanager {

struct FileManagerCalls {
    // ShowItems(uris, startup id) on the session bus; true when a file
    // manager answered it without an error.
    std::function<bool(const QStringList &uris, const QString &startupId)> showItems;
    // Starts the program detached with exactly these arguments.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
};

// The calls in use; null puts the real ones back, and an empty function
// stands for the real call. Not owned.
void setFileManagerCalls(const FileManagerCalls *calls);

// Shows the file selected in its folder (the file need not exist: the
// folder still opens). False when neither way worked.
bool showFileInFolder(const QString &path);

}  // namespace filemanager
