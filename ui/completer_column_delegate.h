#pragma once
// Edits a text cell with a line edit that offers completion from a word
// list (the database's names, addresses and servers).
#include "ui/highlight_row_delegate.h"

#include <QStringList>

class CompleterColumnDelegate : public HighlightRowDelegate {
    Q_OBJECT
public:
    CompleterColumnDelegate(const QStringList &words, HighlightHoverRowTableView *view = nullptr,
                            QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

private:
    QStringList words_;
};
