#pragma once
// The spinner of a table's status cells. A view draws a pixmap from the
// decoration role, never a widget, so the model shows the current frame of
// one ProgressIndicator it owns and refreshes the cells under check on every
// turn of the indicator (`ticked`).
#include <QObject>
#include <QPixmap>

#include <memory>

class ProgressIndicator;

class StatusSpinner : public QObject {
    Q_OBJECT
public:
    explicit StatusSpinner(QObject *parent = nullptr);
    ~StatusSpinner() override;

    void setRunning(bool running);
    bool isRunning() const;
    // The indicator as it looks now, on a transparent background.
    QPixmap frame() const;

signals:
    void ticked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<ProgressIndicator> indicator_;
    mutable QPixmap frame_;
    mutable int frameAngle_ = -1;
};
