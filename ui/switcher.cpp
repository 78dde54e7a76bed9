#include "ui/switcher.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

Switcher::Switcher(QWidget *parent)
    : QAbstractButton(parent),
      offset_(knobSize_ / 2 + knobSize_),
      knobY_(knobSize_ / 2),
      animation_(new QPropertyAnimation(this, "offset", this))
{
    setCheckable(true);
    setChecked(true);
}

void Switcher::setOffset(int offset)
{
    offset_ = offset;
    update();
}

QSize Switcher::sizeHint() const
{
    return QSize(2 * (knobSize_ + margin_), knobSize_ + 2 * margin_);
}

void Switcher::flip()
{
    // Where the knob is now, before the animation is touched: changing a
    // running animation's start value moves the knob at once.
    const int current = offset_;
    animation_->stop();
    on_ = !on_;
    // Both ways from where the knob is, to its place at an end of the track:
    // a second click during the slide turns it back without a jump, and
    // never sends the knob past the track's end.
    if (on_) {
        animation_->setStartValue(current);
        animation_->setEndValue(width() - height() + knobSize_ / 2);
    } else {
        animation_->setStartValue(current);
        animation_->setEndValue(knobSize_ / 2);
    }
    animation_->setDuration(120);
    animation_->start();
    emit clicked(on_);
}

void Switcher::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() & Qt::LeftButton)
        flip();
    QAbstractButton::mouseReleaseEvent(event);
    setChecked(on_);
}

void Switcher::keyReleaseEvent(QKeyEvent *event)
{
    // The base class clicks on a Space release and would flip only the
    // checked state; Space must move the knob and report like a click.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && isDown())
        flip();
    QAbstractButton::keyReleaseEvent(event);
    setChecked(on_);
}

void Switcher::enterEvent(QEvent *event)
{
    setCursor(Qt::PointingHandCursor);
    QAbstractButton::enterEvent(event);
}

void Switcher::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const bool enabled = isEnabled();
    const QColor track = enabled && on_ ? QColor("#a0c9cf") : QColor("#cccccc");
    const QColor knob = enabled && on_ ? QColor("#117788") : QColor("#aaaaaa");

    painter.setOpacity(enabled ? 1.0 : 0.4);
    painter.setBrush(track);
    painter.drawRoundedRect(QRect(margin_, margin_, width() - 2 * margin_, height() - 2 * margin_), 8.0, 8.0);

    painter.setOpacity(enabled ? 1.0 : 0.7);
    painter.setBrush(knob);
    painter.drawEllipse(QRect(offset_ - knobSize_ / 2, knobY_ - knobSize_ / 2, height(), height()));
}
