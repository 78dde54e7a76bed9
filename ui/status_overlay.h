#pragma once
// A busy cover for a window or page: a blurred snapshot of what lies beneath
// it with a status text on a dark translucent band. Owners show a text in
// this order: setGeometry, setTextTop, setText, hide their own progress
// indicator (keeps it out of the snapshot), refresh, show the indicator
// again, show the overlay.
#include <QGraphicsView>
#include <QRect>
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
    void buildScene(const QPixmap &snapshot);

signals:
    void linkActivated(const QString &link);

private:
    QGraphicsScene *scene_;
    QString text_;
    QRect textRect_;
};
