#include "ui/split_button.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionButton>

SplitButton::SplitButton(QWidget *parent) : QPushButton(parent)
{
}

void SplitButton::setMenu(QMenu *menu)
{
    QMenu *previous = this->menu();
    if (previous != menu) {
        QPushButton::setMenu(menu);
        delete previous;
    }
    update();
}

bool SplitButton::inMenuZone(const QPoint &pos) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // The indicator's width depends on the style (and grows under a style
    // sheet), so the zone is taken from the style rather than fixed.
    const int indicatorWidth = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    return pos.x() >= width() - (indicatorWidth + 3);
}

void SplitButton::mousePressEvent(QMouseEvent *event)
{
    QMenu *held = menu();
    if (!held) {
        QPushButton::mousePressEvent(event);
        return;
    }
    if (inMenuZone(event->pos())) {
        showMenu();
        return;
    }
    // QPushButton opens its menu on every press; without the menu for the
    // length of this press the button goes down and the release clicks it.
    QPushButton::setMenu(nullptr);
    QPushButton::mousePressEvent(event);
    QPushButton::setMenu(held);
}

void SplitButton::keyPressEvent(QKeyEvent *event)
{
    if (!menu()) {
        QPushButton::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit clicked(false);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        showMenu();
        break;
    default:
        QPushButton::keyPressEvent(event);
    }
}
