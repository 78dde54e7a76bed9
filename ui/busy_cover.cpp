/*
 * Covers a widget with a picture of itself, a text and a turning indicator. The indicator and the
 * overlay are children of the owner, so Qt deletes them with it, and their stacking order decides
 * what is seen. On a resize, followResize() centres the indicator and has the caller show its text
 * again.
 */
#include "ui/busy_cover.h"

#include "ui/progress_indicator.h"
#include "ui/status_band.h"
#include "ui/status_overlay.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr int kIndicatorSize = 100;
constexpr int kTextBelowIndicator = 10;

}  // namespace

BusyCover::BusyCover(QWidget *owner)
    : owner_(owner), indicator_(new ProgressIndicator(owner)), overlay_(new StatusOverlay(owner))
{
    centreIndicator();
    indicator_->lower();
    overlay_->hide();
}

void BusyCover::setTurning(bool turning)
{
    if (turning) {
        indicator_->raise();
        indicator_->startAnimation();
    } else {
        indicator_->stopAnimation();
        indicator_->lower();
    }
}

void BusyCover::showText(const QString &text, int top)
{
    showing_ = true;
    // One snapshot per cover: a cover that is up keeps the picture it took
    // until the owner's size changes (the page beneath is disabled anyway).
    const bool keepPicture = overlay_->isVisible() && overlay_->pictureSize() == owner_->size();
    overlay_->setGeometry(owner_->rect());
    overlay_->setTextTop(top);
    overlay_->setText(text);
    if (keepPicture) {
        overlay_->showBand();
    } else {
        // Hidden while the picture is taken, so that the indicator is not frozen into it.
        indicator_->hide();
        overlay_->refresh();
        indicator_->show();
    }
    // Above the owner's own widgets, whenever they were made; a turning
    // indicator stays above it.
    overlay_->raise();
    if (indicator_->isAnimated())
        indicator_->raise();
    overlay_->show();
    showing_ = false;
}

void BusyCover::showTextBelowIndicator(const QString &text)
{
    centreIndicator();
    const int room = owner_->height() - statusband::kEdgeMargin - textTopBelowIndicator();
    // Lifts the indicator by what the text lacks in room, but never past the top margin. With an
    // owner 400 high and a margin of 10, the indicator is at 150 and the text at 260, leaving 130;
    // a block of 150 lifts both by 20.
    const int lift = std::min(statusband::blockHeight(text, owner_->width()) - room,
                              indicator_->y() - statusband::kEdgeMargin);
    if (lift > 0)
        indicator_->move(indicator_->x(), indicator_->y() - lift);
    showText(text, textTopBelowIndicator());
}

// QRect::bottom() is the last row inside the rectangle, hence the + 1: an indicator at 150 ends at
// 249 and the text starts at 260.
int BusyCover::textTopBelowIndicator() const { return indicator_->geometry().bottom() + 1 + kTextBelowIndicator; }

void BusyCover::centreIndicator()
{
    indicator_->setGeometry((owner_->width() - kIndicatorSize) / 2, (owner_->height() - kIndicatorSize) / 2,
                            kIndicatorSize, kIndicatorSize);
}

void BusyCover::followResize(const std::function<void()> &reshow)
{
    centreIndicator();
    // showing_ also admits a resize that arrives inside showText(), before the overlay is visible.
    // The call waits for the event loop, and visibility is tested again because the cover may have
    // been taken down meanwhile.
    if (overlay_->isVisible() || showing_)
        QTimer::singleShot(0, overlay_, [this, reshow] {
            if (overlay_->isVisible())
                reshow();
        });
}
