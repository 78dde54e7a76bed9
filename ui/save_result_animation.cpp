/*
 * Plays a chain of timed steps on a button and a temporary label in the same row. A step starts
 * when the helper of the one before it is destroyed, so the order lies in the nested callbacks of
 * animateSaveResult().
 */
#include "ui/save_result_animation.h"

#include "ui/animations.h"
#include "ui/widget_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr int kFadeMs = 300;
constexpr int kMoveMs = 300;
constexpr int kShowMs = 1000;

// Runs `next` once the helper (a Fader, Mover or Delay) has deleted itself,
// unless the label went first.
template <typename Next>
void then(QObject *helper, QLabel *label, Next next)
{
    // With the label as context, Qt drops the connection when the label is destroyed: if the row
    // goes midway, the remaining steps and restoreButton do not run.
    QObject::connect(helper, &QObject::destroyed, label, next);
}

}  // namespace

void animateSaveResult(QPushButton *button, bool ok, std::function<void()> restoreButton)
{
    QWidget *row = button->parentWidget();
    auto *label = new QLabel(row);
    label->setObjectName("saveResultLabel");
    label->setFont(button->font());
    label->setStyleSheet(qApp->styleSheet());
    setPropertyAndRepolish(label, "result", ok ? "true" : "false");
    label->setText(ok ? QObject::tr("СОХРАНЕНО") : QObject::tr("ОШИБКА"));

    const QRect buttonRect = button->geometry();
    // Needs the text, font and style set above, as sizeHint() depends on them. A button 200 wide
    // with an icon 16 wide and a label 100 wide gives 16 + (200 - 100) / 2 = 66.
    const int shift = button->iconSize().width() + (buttonRect.width() - label->sizeHint().width()) / 2;
    const QRect inRow = buttonRect.translated(shift, 0);
    const QRect below = inRow.translated(0, buttonRect.height());
    label->setGeometry(below);
    label->show();

    // The button can be deleted while the label lives on; the pointer then turns null and the last
    // step leaves the button alone.
    QPointer<QPushButton> target(button);
    button->setEnabled(false);
    then(new Fader(button, 1.0, 0.0, kFadeMs), label, [label, below, inRow, target, restoreButton] {
        then(new Mover(label, below, inRow, kMoveMs), label, [label, target, restoreButton] {
            then(new Delay(kShowMs), label, [label, target, restoreButton] {
                then(new Fader(label, 1.0, 0.0, kFadeMs), label, [label, target, restoreButton] {
                    label->deleteLater();
                    if (target) {
                        // Comes before the fade-in, so the button reappears already enabled or
                        // not.
                        restoreButton();
                        new Fader(target, 0.0, 1.0, kFadeMs);
                    }
                });
            });
        });
    });
}
