#include "ui/status_overlay.h"

#include <QFontMetrics>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace {

QFont bandFont()
{
    QFont font;
    font.setFamilies({"Segoe UI Semibold", "Segoe UI", "Helvetica"});
    font.setPointSize(12);
    font.setWeight(QFont::Bold);
    return font;
}

// The band is a tenth larger than the wrapped text in both directions.
int enlarged(int value)
{
    return static_cast<int>(value + value * 0.1);
}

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
        const QRectF area(QPointF(0, 0), QSizeF(snapshot.size()) / snapshot.devicePixelRatioF());
        scene.render(&painter, QRectF(blurred.rect()), area);
    }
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
    scene_->clear();
    scene_->addPixmap(blurred_);

    const QFont font = bandFont();
    const QRect textBounds = QFontMetrics(font).boundingRect(textRect_, Qt::TextWordWrap, text_);
    // A text that wraps across the whole overlay would give a band wider
    // than the overlay, its ends (and the label's longer lines) out of
    // sight: the band stays within the overlay and grows down instead.
    const int bandWidth = std::min(enlarged(textBounds.width()), width());

    auto *label = new QLabel(text_);
    connect(label, &QLabel::linkActivated, this, &StatusOverlay::linkActivated);
    label->setStyleSheet("* { background-color: rgba(0,0,0,50%); color: white; }");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(font);
    // Inside a proxy widget a label's link fires only when the label accepts
    // mouse interaction with its text; without it the press is ignored.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
    label->adjustSize();
    const int bandHeight = std::max(enlarged(textBounds.height()), label->heightForWidth(bandWidth));
    label->setGeometry((width() - bandWidth) / 2, textRect_.top(), bandWidth, bandHeight);
    scene_->addWidget(label);

    scene_->setSceneRect(QRectF(QPointF(0, 0), QSizeF(pictureSize())));
}
