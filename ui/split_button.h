#pragma once
// A push button with a split-off menu zone: a press near the right edge
// (over the menu indicator) opens the menu, a press further left clicks the
// button as a plain one. Return and Enter click, Up and Down open the menu.
#include <QPushButton>

class SplitButton : public QPushButton {
    Q_OBJECT
public:
    explicit SplitButton(QWidget *parent = nullptr);

    // Deletes the menu held before (unless it is the same one) and takes
    // this one.
    void setMenu(QMenu *menu);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool inMenuZone(const QPoint &pos) const;
};
