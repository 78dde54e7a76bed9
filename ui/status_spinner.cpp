#include "ui/status_spinner.h"

#include "ui/progress_indicator.h"

#include <QEvent>

namespace {

// The size of the status pictures beside it.
constexpr int kFrameSize = 16;

}  // namespace

StatusSpinner::StatusSpinner(QObject *parent) : QObject(parent), indicator_(std::make_unique<ProgressIndicator>())
{
    indicator_->resize(kFrameSize, kFrameSize);
    indicator_->setColor(Qt::darkGray);
    indicator_->setDisplayedWhenStopped(true);
    indicator_->installEventFilter(this);
}

StatusSpinner::~StatusSpinner() = default;

void StatusSpinner::setRunning(bool running)
{
    if (running == indicator_->isAnimated())
        return;
    if (running)
        indicator_->startAnimation();
    else
        indicator_->stopAnimation();
}

bool StatusSpinner::isRunning() const
{
    return indicator_->isAnimated();
}

QPixmap StatusSpinner::frame() const
{
    if (frameAngle_ != indicator_->angle() || frame_.isNull()) {
        QPixmap pixmap(indicator_->size());
        pixmap.fill(Qt::transparent);
        // Without DrawWindowBackground: the indicator is a hidden top-level
        // widget, whose window background would cover the cell.
        indicator_->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
        frame_ = pixmap;
        frameAngle_ = indicator_->angle();
    }
    return frame_;
}

bool StatusSpinner::eventFilter(QObject *watched, QEvent *event)
{
    // The indicator turns in its own timer event, right after this filter;
    // the views repaint later, so they draw the new frame.
    if (watched == indicator_.get() && event->type() == QEvent::Timer)
        emit ticked();
    return QObject::eventFilter(watched, event);
}
