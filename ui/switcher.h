#pragma once
// An animated on/off switch. The knob slides on a left-button release or on
// Space; `clicked(isOn)` reports the new state, and the button's checked
// state follows it, so callers may read either.
#include <QAbstractButton>

class QPropertyAnimation;

class Switcher : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(int offset READ offset WRITE setOffset)
public:
    explicit Switcher(QWidget *parent = nullptr);

    bool isOn() const { return on_; }
    int offset() const { return offset_; }
    void setOffset(int offset);

    QSize sizeHint() const override;

signals:
    void clicked(bool isOn);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void flip();

    static constexpr int knobSize_ = 16;
    static constexpr int margin_ = 3;

    bool on_ = true;
    int offset_;
    int knobY_;
    QPropertyAnimation *animation_;
};
