#include "ui/recent_files_menu.h"

#include <QAction>
#include <QMenu>

QMenu *recentFilesMenu(QWidget *parent, const QStringList &paths, const std::function<void(const QString &)> &open)
{
    auto *menu = new QMenu(parent);
    for (const QString &path : paths) {
        // '&' would mark a shortcut in an item's text; the item opens the
        // path itself, not its text.
        QAction *action = menu->addAction(QString(path).replace('&', "&&"));
        QObject::connect(action, &QAction::triggered, parent, [open, path] { open(path); });
    }
    return menu;
}
