#pragma once
// A busy cover for a window or page: a blurred snapshot of what lies beneath
// it with a status text on a dark translucent band. Owners show a text in
// this order: setGeometry, setTextTop, setText, hide their own progress
// indicator (keeps it out of the snapshot), refresh, show the indicator
// again, show the overlay. A new text on a cover that is up needs no new
// snapshot: showBand puts it over the picture already taken.
//
// The snapshot is blurred once, when it is taken: a blur effect on the scene
// would blur the whole picture again on every repaint, and a turning
// indicator above the overlay repaints part of it many times a second.
#include <QGraphicsView>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

class QGraphicsScene;

class StatusOverlay : public QGraphicsView {
    Q_OBJECT
public:
    explicit StatusOverlay(QWidget *parent = nullptr);

    // The text area is the overlay's current geometry (in its parent's
    // coordinates) with its top edge moved to `top`.
    void setTextTop(int top);
    void setText(const QString &text);
    QString text() const { return text_; }

    // Takes a fresh snapshot of the parent under the overlay and rebuilds the
    // scene from it; does nothing without a parent widget.
    void refresh();
    // Blurs the snapshot and shows the band over it.
    void buildScene(const QPixmap &snapshot);
    // The band with the current text from the text top, over the blurred
    // picture taken last; it keeps clear of the overlay's bottom edge.
    void showBand();
    // The size of the last snapshot (empty before the first).
    QSize pictureSize() const { return (QSizeF(blurred_.size()) / blurred_.devicePixelRatioF()).toSize(); }

signals:
    void linkActivated(const QString &link);

private:
    QGraphicsScene *scene_;
    QPixmap blurred_;
    QString text_;
    QRect textRect_;
};
