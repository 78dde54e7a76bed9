/*
 * Runs one-shot effects through objects that start work in their constructor and remove themselves
 * afterwards. Fader and Mover own a property animation and watch its state, while Delay relies on
 * a timer. Deletion goes through deleteLater(), so an event loop must be running.
 */
#include "ui/animations.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

namespace {

// `finished` is not emitted when the animation is stopped early, for
// instance because its target went away: watch the state instead.
void deleteWhenStopped(QObject *owner, QPropertyAnimation *animation)
{
    QObject::connect(animation, &QAbstractAnimation::stateChanged, owner,
                     [owner](QAbstractAnimation::State state) {
                         if (state == QAbstractAnimation::Stopped)
                             owner->deleteLater();
                     });
}

}  // namespace

Delay::Delay(int milliseconds)
{
    QTimer::singleShot(milliseconds, this, &QObject::deleteLater);
}

Fader::Fader(QWidget *target, double startOpacity, double endOpacity, int milliseconds)
{
    // The widget takes ownership of the effect. The animation targets the effect, not the widget,
    // and the effect stays in place at the end opacity after the fade.
    auto *effect = new QGraphicsOpacityEffect;
    target->setGraphicsEffect(effect);
    animation_ = new QPropertyAnimation(effect, "opacity", this);
    animation_->setStartValue(startOpacity);
    animation_->setEndValue(endOpacity);
    animation_->setDuration(milliseconds);
    animation_->setEasingCurve(QEasingCurve::OutQuad);
    // Connected before start(), so that even a stop during start(), as with a zero duration, is
    // noticed.
    deleteWhenStopped(this, animation_);
    animation_->start();
}

Mover::Mover(QWidget *target, const QRect &start, const QRect &end, int milliseconds)
{
    animation_ = new QPropertyAnimation(target, "geometry", this);
    animation_->setStartValue(start);
    animation_->setEndValue(end);
    animation_->setDuration(milliseconds);
    deleteWhenStopped(this, animation_);
    animation_->start();
}
