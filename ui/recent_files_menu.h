#pragma once
// The menu of recently used files that a page's file button offers.
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QWidget;

// One item per path, in the order given, showing the path as it is (an '&'
// in it marks no shortcut); picking one calls `open` with that path.
QMenu *recentFilesMenu(QWidget *parent, const QStringList &paths, const std::function<void(const QString &)> &open);
