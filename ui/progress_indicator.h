#pragma once
// A small spinner of twelve capsules that turns on a timer. Stopped, it
// paints nothing unless displayedWhenStopped is set; owners keep it raised
// above their page instead of hiding it.
#include <QColor>
#include <QWidget>

class ProgressIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit ProgressIndicator(QWidget *parent = nullptr);

    int animationDelay() const { return delay_; }
    bool isAnimated() const { return timerId_ != -1; }
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    QColor color() const { return color_; }
    int angle() const { return angle_; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int angle_ = 0;
    int timerId_ = -1;
    int delay_ = 40;
    bool displayedWhenStopped_ = false;
    QColor color_ = Qt::black;
};
