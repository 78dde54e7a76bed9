/*
 * Composes a scene from a blurred picture with a text band on top. refresh() grabs the parent and
 * hands the snapshot to buildScene(), which stores the blurred copy in blurred_; showBand() then
 * rebuilds the scene from blurred_, text_ and the top of textRect_. setTextTop() and setText()
 * just store values, which appear at the next showBand().
 */
#include "ui/status_overlay.h"

#include "ui/status_band.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>

namespace {

// The snapshot as the cover shows it: blurred, once.
QPixmap blurredCopy(const QPixmap &snapshot)
{
    QGraphicsScene scene;
    QGraphicsPixmapItem *item = scene.addPixmap(snapshot);
    auto *blur = new QGraphicsBlurEffect;
    blur->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
    blur->setBlurRadius(3);
    item->setGraphicsEffect(blur);
    QPixmap blurred(snapshot.size());
    blurred.fill(Qt::transparent);
    {
        QPainter painter(&blurred);
        // Scene units are device-independent, the target's are pixels: a snapshot of 200x100
        // pixels at ratio 2 covers 100x50 in the scene and is rendered onto the full 200x100.
        const QRectF area(QPointF(0, 0), QSizeF(snapshot.size()) / snapshot.devicePixelRatioF());
        scene.render(&painter, QRectF(blurred.rect()), area);
    }
    // Set after painting: set earlier, it would scale the painter's coordinates and the picture
    // would overflow the target.
    blurred.setDevicePixelRatio(snapshot.devicePixelRatioF());
    return blurred;
}

}  // namespace

StatusOverlay::StatusOverlay(QWidget *parent) : QGraphicsView(parent), scene_(new QGraphicsScene(this))
{
    setScene(scene_);
    setStyleSheet("* { border-style: none; }");
    // The scene is exactly the snapshot's size; scroll bars would only cover it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void StatusOverlay::setTextTop(int top)
{
    textRect_ = geometry();
    textRect_.setTop(top);
}

void StatusOverlay::setText(const QString &text)
{
    text_ = text;
}

void StatusOverlay::refresh()
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    // The overlay must not be part of its own background.
    const bool wasVisible = isVisible();
    hide();
    const QPixmap snapshot = parent->grab(geometry());
    setVisible(wasVisible);
    buildScene(snapshot);
}

void StatusOverlay::buildScene(const QPixmap &snapshot)
{
    blurred_ = blurredCopy(snapshot);
    showBand();
}

void StatusOverlay::showBand()
{
    // Deletes the previous items, the old band and its labels with them.
    scene_->clear();
    scene_->addPixmap(blurred_);

    // In an overlay 400 high with the text top at 250, 400 - 10 - 250 leaves 140 for the band.
    const QRect area(0, textRect_.top(), width(), height() - statusband::kEdgeMargin - textRect_.top());
    QWidget *band = statusband::make(text_, area);
    for (QLabel *label : statusband::labels(band))
        connect(label, &QLabel::linkActivated, this, &StatusOverlay::linkActivated);
    // The proxy made here takes ownership of the band, which must have no parent to be embedded.
    scene_->addWidget(band);

    // Fixed to the picture, so that a band taller than its area does not enlarge the scene and
    // shift the view.
    scene_->setSceneRect(QRectF(QPointF(0, 0), QSizeF(pictureSize())));
}
