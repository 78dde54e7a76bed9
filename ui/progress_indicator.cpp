/*
 * Paints a ring of capsules that fade from opaque to faint and turns it by one capsule per timer
 * event. The timer id doubles as the running state, with -1 meaning stopped, so starting, stopping
 * and painting all go by it. Setters that change the look request a repaint.
 */
#include "ui/progress_indicator.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr int kCapsules = 12;
// 30 degrees. The capsule count must divide 360, or the ring would have a gap.
constexpr int kStepDegrees = 360 / kCapsules;

}  // namespace

ProgressIndicator::ProgressIndicator(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

// A call while it is turning restarts the angle but keeps the one timer.
void ProgressIndicator::startAnimation()
{
    angle_ = 0;
    if (timerId_ == -1)
        timerId_ = startTimer(delay_);
}

void ProgressIndicator::stopAnimation()
{
    if (timerId_ != -1)
        killTimer(timerId_);
    timerId_ = -1;
    // Repaints once more, or the last frame would stay on screen after the stop.
    update();
}

void ProgressIndicator::setAnimationDelay(int delay)
{
    delay_ = delay;
    // A running timer keeps its interval, so it is replaced; the angle stays.
    if (timerId_ != -1) {
        killTimer(timerId_);
        timerId_ = startTimer(delay_);
    }
}

void ProgressIndicator::setDisplayedWhenStopped(bool state)
{
    displayedWhenStopped_ = state;
    update();
}

void ProgressIndicator::setColor(const QColor &color)
{
    color_ = color;
    update();
}

QSize ProgressIndicator::sizeHint() const
{
    return QSize(20, 20);
}

int ProgressIndicator::heightForWidth(int width) const
{
    return width;
}

void ProgressIndicator::timerEvent(QTimerEvent * /*event*/)
{
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
}

void ProgressIndicator::paintEvent(QPaintEvent * /*event*/)
{
    if (!displayedWhenStopped_ && !isAnimated())
        return;

    // At a side of 20 the radii are 9 and 3, so a capsule is 6 long and 2 wide.
    const int width = std::min(this->width(), height());
    const int outerRadius = static_cast<int>((width - 1) * 0.5);
    const int innerRadius = static_cast<int>((width - 1) * 0.5 * 0.38);
    const int capsuleHeight = outerRadius - innerRadius;
    // Small spinners get relatively wider capsules so they stay visible.
    const int capsuleWidth = static_cast<int>(capsuleHeight * (width > 32 ? 0.23 : 0.35));
    const int capsuleRadius = capsuleWidth / 2;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kCapsules; ++i) {
        QColor capsuleColor = color_;
        // Capsule 0 is opaque, capsule 6 half transparent, and capsule 11 keeps a twelfth.
        capsuleColor.setAlphaF(1.0 - static_cast<double>(i) / kCapsules);
        painter.setBrush(capsuleColor);
        painter.save();
        painter.translate(rect().center());
        // Later, fainter capsules lie behind the turn and form its tail. save() and restore() keep
        // the rotations from adding up.
        painter.rotate(angle_ - i * kStepDegrees);
        painter.drawRoundedRect(static_cast<int>(-capsuleWidth * 0.5), -(innerRadius + capsuleHeight), capsuleWidth,
                                capsuleHeight, capsuleRadius, capsuleRadius);
        painter.restore();
    }
}
