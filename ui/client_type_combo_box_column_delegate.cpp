#include "ui/client_type_combo_box_column_delegate.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

constexpr int kThinClient = 1;
constexpr int kThickClient = 2;

}  // namespace

ClientTypeComboBoxColumnDelegate::ClientTypeComboBoxColumnDelegate(HighlightHoverRowTableView *view,
                                                                   QObject *parent)
    : HighlightRowDelegate(view, parent)
{
}

void ClientTypeComboBoxColumnDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    paintHoverBackground(painter, option, index);

    QStyle *style = QApplication::style();
    QStyleOptionComboBox combo;
    combo.rect = option.rect;
    combo.state = option.state;
    combo.palette = option.palette;
    combo.currentText = index.data().toInt() == kThickClient ? tr("Толстый") : tr("Тонкий");

    painter->save();
    if (option.state & QStyle::State_ReadOnly) {
        painter->setPen(Qt::darkGray);
        // The style draws the label in the palette's button-text colour,
        // whatever the pen: the grey must be in the palette as well.
        combo.palette.setColor(QPalette::ButtonText, Qt::darkGray);
        combo.palette.setColor(QPalette::Text, Qt::darkGray);
    }
    style->drawControl(QStyle::CE_ComboBoxLabel, &combo, painter);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
    }
    painter->restore();
}

QWidget *ClientTypeComboBoxColumnDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                                        const QModelIndex & /*index*/) const
{
    if (option.state & QStyle::State_ReadOnly)
        return nullptr;
    auto *combo = new QComboBox(parent);
    // Items belong here, not in setEditorData: the view calls that again on
    // every change of the open cell, which would add them twice.
    combo->addItem(tr("Тонкий"), kThinClient);
    combo->addItem(tr("Толстый"), kThickClient);
    return combo;
}

void ClientTypeComboBoxColumnDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo)
        return;
    combo->setCurrentIndex(
        combo->findData(index.data().toInt(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void ClientTypeComboBoxColumnDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                                    const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    // A cell whose text names no client type opens with nothing chosen;
    // closing it unchosen keeps the text rather than emptying the field.
    if (!combo || combo->currentIndex() < 0)
        return;
    model->setData(index, combo->currentData(), Qt::EditRole);
}
