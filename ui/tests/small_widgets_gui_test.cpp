/*
 * Exercises the small widgets and helpers of the user interface one by one, through simulated
 * input, signal spies and grabbed pixels. Animated results are awaited, since the logical state
 * changes at once while the knob, opacity or geometry follows through the event loop. Where an
 * action opens a menu, a ModalDriver is scripted first, because the press may not return before
 * the menu is closed. Objects that delete themselves are created on the heap and watched through
 * their destroyed signal or a QPointer.
 */
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "testing/gui/wait.h"
#include "ui/animations.h"
#include "ui/clickable_label.h"
#include "ui/focus_watcher.h"
#include "ui/line_edit_return_on_focus.h"
#include "ui/signal_merge.h"
#include "ui/split_button.h"
#include "ui/switcher.h"
#include "ui/widget_helpers.h"

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>

namespace {

// Renders the widget into an image of its own, so what covers it on the screen does not matter.
// Positions are image pixels, which match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget *widget, int x, int y)
{
    return widget->grab().toImage().pixelColor(x, y);
}

// --- Switcher -------------------------------------------------------------

class SwitcherTest : public ::testing::Test {
protected:
    // The size is set first because the knob positions and sampled pixels below hold for the
    // hinted 38 by 22. If the window cannot be shown, the fatal failure keeps the test body from
    // running.
    void SetUp() override
    {
        switcher.resize(switcher.sizeHint());
        ASSERT_TRUE(guitest::showActive(&switcher));
    }
    Switcher switcher;
    QSignalSpy clicked{&switcher, &Switcher::clicked};
};

TEST_F(SwitcherTest, StartsOnAndChecked)
{
    EXPECT_EQ(switcher.sizeHint(), QSize(38, 22));
    EXPECT_TRUE(switcher.isOn());
    EXPECT_TRUE(switcher.isChecked());
    EXPECT_TRUE(switcher.isCheckable());
    // The knob's offset when on is width minus height plus 8: 38 - 22 + 8 = 24. When off it is 8.
    EXPECT_EQ(switcher.offset(), 24);
    // Row 11 is the middle of the 22 pixel height. With the knob at offset 24, x = 6 lies on the
    // bare track and x = 27 on the knob.
    EXPECT_EQ(pixel(&switcher, 6, 11), QColor("#a0c9cf")) << "track";
    EXPECT_EQ(pixel(&switcher, 27, 11), QColor("#117788")) << "knob";
}

TEST_F(SwitcherTest, LeftReleaseTurnsItOffAndBackOn)
{
    QTest::mouseClick(&switcher, Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 1);
    // The signal carries the state after the click, not the one before it.
    EXPECT_EQ(clicked[0][0], QVariant(false));
    EXPECT_FALSE(switcher.isOn());
    EXPECT_FALSE(switcher.isChecked());
    // State and signal are already final here; the knob still slides, and the pixels are worth
    // sampling only once it has arrived.
    EXPECT_TRUE(guitest::waitUntil([&] { return switcher.offset() == 8; })) << switcher.offset();
    EXPECT_EQ(pixel(&switcher, 30, 11), QColor("#cccccc"));
    EXPECT_EQ(pixel(&switcher, 11, 11), QColor("#aaaaaa"));

    QTest::mouseClick(&switcher, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_TRUE(switcher.isChecked());
    EXPECT_TRUE(guitest::waitUntil([&] { return switcher.offset() == 38 - 22 + 8; })) << switcher.offset();
}

TEST_F(SwitcherTest, RightReleaseChangesNothing)
{
    QTest::mouseClick(&switcher, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_TRUE(switcher.isOn());
    EXPECT_TRUE(switcher.isChecked());
}

TEST_F(SwitcherTest, SpaceTogglesLikeAClick)
{
    QTest::keyClick(&switcher, Qt::Key_Space);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0], QVariant(false));
    EXPECT_FALSE(switcher.isOn());
    // isOn() and isChecked() are compared separately throughout, since a key press must move both
    // together just as the mouse does.
    EXPECT_FALSE(switcher.isChecked()) << "checked state and knob agree";
    EXPECT_TRUE(guitest::waitUntil([&] { return switcher.offset() == 8; })) << switcher.offset();
    QTest::keyClick(&switcher, Qt::Key_Space);
    EXPECT_TRUE(switcher.isOn());
    EXPECT_TRUE(switcher.isChecked());
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(SwitcherTest, SecondQuickClickStartsFromWhereTheKnobIsAndEndsOnTheTrack)
{
    switcher.resize(switcher.sizeHint());
    QTest::mouseClick(&switcher, Qt::LeftButton);
    // Waits until the knob has left 24, so that the second click lands while the first slide is
    // under way.
    ASSERT_TRUE(guitest::waitUntil([&] { return switcher.offset() < 24; }));
    const int knobThen = switcher.offset();
    QTest::mouseClick(&switcher, Qt::LeftButton);
    EXPECT_TRUE(switcher.isOn());
    // A tolerance of 2 allows for a step of the slide between the two readings. A restart from the
    // off position would show as a jump towards 8.
    EXPECT_LE(std::abs(switcher.offset() - knobThen), 2) << "no jump back to the start";
    // Where a switch that is on has its knob: its right end on the track's.
    EXPECT_TRUE(guitest::waitUntil([&] { return switcher.offset() == 38 - 22 + 8; })) << switcher.offset();
    // Gives a leftover of the first animation time to push the knob past its end, which the wait
    // above would not notice.
    QTest::qWait(150);
    EXPECT_EQ(switcher.offset(), 24) << "the knob stays within the switch";
}

TEST_F(SwitcherTest, PointingHandOnEnter)
{
    // The event is sent directly, so the test does not depend on where the real mouse pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&switcher, &enter);
    EXPECT_EQ(switcher.cursor().shape(), Qt::PointingHandCursor);
}

TEST(Switcher, Screenshots)
{
    QWidget strip;
    strip.setStyleSheet("background: white");
    auto *layout = new QHBoxLayout(&strip);
    Switcher *states[4];
    // The reference lets the loop fill the array itself. The order in the layout is the order in
    // the screenshot's name: on, off, disabled on, disabled off.
    for (Switcher *&s : states) {
        s = new Switcher(&strip);
        layout->addWidget(s);
    }
    QTest::mouseClick(states[1], Qt::LeftButton);  // off
    states[2]->setEnabled(false);
    // Clicked before it is disabled, because a disabled widget takes no mouse input and would stay
    // on.
    QTest::mouseClick(states[3], Qt::LeftButton);
    states[3]->setEnabled(false);
    EXPECT_TRUE(guitest::waitUntil([&] { return states[3]->offset() == 8; })) << states[3]->offset();
    EXPECT_TRUE(guitest::waitUntil([&] { return states[1]->offset() == 8; })) << states[1]->offset();
    EXPECT_FALSE(guitest::saveScreenshot(&strip, "blocks", "switcher-on-off-disabled-on-disabled-off").isEmpty());
}

// --- SplitButton ----------------------------------------------------------

class SplitButtonTest : public ::testing::Test {
protected:
    // Puts the button with a two-item menu into a window larger than itself. The extra 30 pixels
    // widen the plain part, and the height of 36 makes y = 18 the middle line used by the presses
    // below.
    void SetUp() override
    {
        window.resize(300, 80);
        button = new SplitButton(&window);
        button->setText(QString::fromUtf8("ИНИЦИАЛИЗИРОВАТЬ"));
        button->move(20, 20);
        menu = new QMenu(button);
        menu->addAction(QString::fromUtf8("Загрузить из файла"));
        menu->addAction(QString::fromUtf8("Загрузить из базы данных"));
        button->setMenu(menu);
        button->resize(button->sizeHint().width() + 30, 36);
        window.resize(button->width() + 80, 80);
        ASSERT_TRUE(guitest::showActive(&window));
    }
    // Works out the width of the menu part at the right edge from the current style, plus 3
    // pixels. Asking the style each time keeps the value right after a style sheet change. With a
    // zone of z, x = width - z is the first position that opens the menu and width - z - 1 the
    // last that does not.
    int menuZone() const
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.features = QStyleOptionButton::HasMenu;
        return button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button) + 3;
    }

    QWidget window;
    SplitButton *button;
    QMenu *menu;
};

TEST_F(SplitButtonTest, PressInTheMenuZoneOpensTheMenu)
{
    QSignalSpy clicked(button, &QPushButton::clicked);
    guitest::ModalDriver driver;
    QStringList items;
    // Scripted before the press, as the open menu can hold the press until something closes it.
    // The item texts are collected on the way.
    driver.closeMenu(&items);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - menuZone(), 18));
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(items, QStringList({"Загрузить из файла", "Загрузить из базы данных"}));
    // Completes the gesture: even with its release, a press in the zone must not count as a click.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() - menuZone(), 18));
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(SplitButtonTest, PressLeftOfTheZoneClicksThePlainButton)
{
    QSignalSpy clicked(button, &QPushButton::clicked);
    QSignalSpy pressed(button, &QPushButton::pressed);
    guitest::ModalDriver driver;
    // No step is scripted, since no menu is expected; the shorter grace time keeps the wait for
    // nothing brief.
    driver.setGraceMs(300);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() - menuZone() - 1, 18));
    EXPECT_TRUE(driver.waitDone()) << "no menu: " << driver.report();
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(clicked.count(), 1);
    // The plain click must leave the menu attached for the next press.
    EXPECT_EQ(button->menu(), menu);
}

TEST_F(SplitButtonTest, TheZoneFollowsTheStyleSheetsIndicator)
{
    const int plainZone = menuZone();
    window.setStyleSheet("QPushButton::menu-indicator { width: 20px; }");
    // Makes sure the sheet really moved the edge; otherwise the press below would repeat the test
    // of the plain zone.
    EXPECT_NE(menuZone(), plainZone);
    guitest::ModalDriver driver;
    driver.closeMenu();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - menuZone(), 18));
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() - menuZone(), 18));
}

TEST_F(SplitButtonTest, KeysClickOrOpenTheMenu)
{
    QSignalSpy clicked(button, &QPushButton::clicked);
    QSignalSpy pressed(button, &QPushButton::pressed);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(pressed.count(), 0) << "clicked at once, without a press";

    // Each key gets a driver and a spy of its own, so the expected count is 1 in both rounds.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
        guitest::ModalDriver driver;
        driver.pickMenuItem(QString::fromUtf8("Загрузить из базы данных"));
        QSignalSpy triggered(menu, &QMenu::triggered);
        QTest::keyClick(button, key);
        ASSERT_TRUE(driver.waitDone()) << driver.report();
        EXPECT_EQ(triggered.count(), 1);
    }
    // Still the two clicks from Return and Enter: opening the menu by key and picking an item adds
    // none.
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(SplitButtonTest, WithoutAMenuItIsAPlainButton)
{
    button->setMenu(nullptr);
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Two pixels from the right edge would be inside the menu zone if there were a menu, as the
    // zone is at least 3 wide.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() - 2, 18));
    EXPECT_EQ(clicked.count(), 1);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(SplitButtonTest, SettingTheHeldMenuKeepsIt)
{
    // A QPointer turns null when its object is deleted, which makes the deletion visible without
    // touching the freed menu.
    QPointer<QMenu> held(menu);
    // Setting the same menu again must not run the deletion of the old one, or the button would be
    // left with a dangling pointer.
    button->setMenu(menu);
    QCoreApplication::processEvents();
    ASSERT_FALSE(held.isNull());
    EXPECT_EQ(button->menu(), menu);

    auto *other = new QMenu(button);
    button->setMenu(other);
    // Checked without running the event loop, so the old menu has to be deleted within setMenu
    // itself.
    EXPECT_TRUE(held.isNull()) << "the menu held before is deleted";
    EXPECT_EQ(button->menu(), other);
}

TEST_F(SplitButtonTest, ScreenshotWithTheMenuOpen)
{
    guitest::ModalDriver driver;
    QString saved;
    // The step picks the widget by type, waits until it is visible and then runs the last
    // function. That function writes to a local of this test, which is valid because waitDone() is
    // called before the test returns.
    driver.step(
        "screenshot of the open menu", [](QWidget *widget) { return qobject_cast<QMenu *>(widget) != nullptr; },
        [](QWidget *widget) { return widget->isVisible(); },
        [this, &saved](QWidget *widget) {
            // The menu is a window of its own: paint it where it stands.
            QWidget canvas;
            // Window height plus menu height leaves room for the menu below the button; the canvas
            // just supplies this size.
            canvas.resize(window.width(), window.height() + widget->height());
            QPixmap picture(canvas.size());
            picture.fill(Qt::white);
            QPainter painter(&picture);
            painter.drawPixmap(0, 0, window.grab());
            // A popup's pos() is in screen coordinates, so it is mapped into the window to land
            // where the user sees it.
            painter.drawPixmap(window.mapFromGlobal(widget->pos()), widget->grab());
            // The painter has to finish before the pixmap is handed on to the label.
            painter.end();
            QLabel shown;
            shown.setPixmap(picture);
            shown.resize(picture.size());
            saved = guitest::saveScreenshot(&shown, "blocks", "split-button-menu-open");
            // Closes the menu so that the mouse press that opened it can come to an end.
            static_cast<QMenu *>(widget)->close();
            return QString();
        });
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - 2, 18));
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() - 2, 18));
    EXPECT_FALSE(saved.isEmpty());
}

// --- SignalMerge ----------------------------------------------------------

class Emitter : public QObject {
    Q_OBJECT
signals:
    // One signal without and one with an argument, so the merge is tried with differing
    // signatures.
    void first();
    void second(int value);
};

TEST(SignalMerge, MergedOnceEverySignalHasFired)
{
    Emitter a;
    Emitter b;
    SignalMerge merge;
    QSignalSpy merged(&merge, &SignalMerge::merged);
    // Sender and signal together make an entry: first() of a and first() of b are awaited
    // separately.
    EXPECT_TRUE(merge.addSignal(&a, SIGNAL(first())));
    EXPECT_TRUE(merge.addSignal(&a, SIGNAL(second(int))));
    EXPECT_TRUE(merge.addSignal(&b, SIGNAL(first())));

    emit a.first();
    // A repeat within a round counts once. After three emissions just two of the three entries
    // have fired, so nothing is merged yet.
    emit a.first();
    emit a.second(1);
    EXPECT_EQ(merged.count(), 0);
    emit b.first();
    EXPECT_EQ(merged.count(), 1);
    // The next round needs all three again.
    emit b.first();
    emit a.first();
    EXPECT_EQ(merged.count(), 1);
    // Completes the second round: b.first and a.first came after the merge, and a.second was still
    // open.
    emit a.second(2);
    EXPECT_EQ(merged.count(), 2);
}

TEST(SignalMerge, AnUnknownSignalRegistersNothing)
{
    Emitter a;
    SignalMerge merge;
    QSignalSpy merged(&merge, &SignalMerge::merged);
    // A failed registration must not leave an entry behind; merged would otherwise wait for a
    // signal that cannot come.
    EXPECT_FALSE(merge.addSignal(&a, SIGNAL(third())));
    EXPECT_TRUE(merge.addSignal(&a, SIGNAL(first())));
    emit a.first();
    EXPECT_EQ(merged.count(), 1);
}

// --- small helpers ----------------------------------------------------------

TEST(ClickableLabel, APressIsAClick)
{
    ClickableLabel label(nullptr, Qt::Window);
    QSignalSpy clicked(&label, &ClickableLabel::clicked);
    QTest::mousePress(&label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    // The click is reported on the press, so the release must not add a second one.
    QTest::mouseRelease(&label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(FocusWatcher, ReportsItsParentsFocus)
{
    QWidget window;
    auto *watched = new QLineEdit(&window);
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    auto *watcher = new FocusWatcher(watched);
    QSignalSpy changes(watcher, &FocusWatcher::focusChanged);
    // Without a parent there is nothing to watch; it just has to live through the focus changes
    // and its own destruction.
    FocusWatcher orphan;  // watches nothing
    ASSERT_TRUE(guitest::showActive(&window));
    other->setFocus();
    ASSERT_TRUE(guitest::waitUntil([&] { return other->hasFocus(); }));
    // Showing the window may already have moved the focus through the watched field, so counting
    // starts from a known state.
    changes.clear();
    watched->setFocus();
    EXPECT_TRUE(guitest::waitUntil([&] { return changes.count() == 1; })) << changes.count();
    EXPECT_EQ(changes[0][0], QVariant(true));
    other->setFocus();
    EXPECT_TRUE(guitest::waitUntil([&] { return changes.count() == 2; })) << changes.count();
    EXPECT_EQ(changes[1][0], QVariant(false));
}

TEST(LineEditReturnOnFocus, CursorGoesToTheStartOnFocus)
{
    QWidget window;
    auto *edit = new LineEditReturnOnFocus(&window);
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    edit->setInputMask("999-999;_");
    edit->setText("123456");
    ASSERT_TRUE(guitest::showActive(&window));
    other->setFocus();
    ASSERT_TRUE(guitest::waitUntil([&] { return other->hasFocus(); }));
    // Puts the cursor away from 0 first, and the click near the right edge would normally leave it
    // towards the end. Position 0 can then only come from the widget's own handling of the focus.
    edit->setCursorPosition(5);
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 5, edit->height() / 2));
    ASSERT_TRUE(guitest::waitUntil([&] { return edit->hasFocus(); }));
    EXPECT_TRUE(guitest::waitUntil([&] { return edit->cursorPosition() == 0; })) << edit->cursorPosition();
}

TEST(Animations, DelayDeletesItselfAfterItsTime)
{
    auto *delay = new Delay(30);
    // The spy has to be attached before the 30 ms run out, which holds because the event loop does
    // not run until wait().
    QSignalSpy destroyed(delay, &QObject::destroyed);
    EXPECT_TRUE(destroyed.wait(2000));
}

TEST(Animations, FaderReplacesTheEffectAndEndsAtItsOpacity)
{
    QWidget target;
    QPointer<QGraphicsEffect> previous(new QGraphicsBlurEffect);
    target.setGraphicsEffect(previous);
    auto *fader = new Fader(&target, 0.0, 0.6, 50);
    QSignalSpy destroyed(fader, &QObject::destroyed);
    // A widget holds one graphics effect and deletes the old one when another is set, so the blur
    // is gone as soon as the Fader is constructed.
    EXPECT_TRUE(previous.isNull());
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(target.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(destroyed.wait(2000));
    // The effect belongs to the target and stays after the fader has deleted itself, holding the
    // final opacity.
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.6);
}

TEST(Animations, MoverEndsAtItsRectangle)
{
    QWidget parent;
    auto *target = new QWidget(&parent);
    auto *mover = new Mover(target, QRect(0, 0, 10, 10), QRect(50, 20, 30, 40), 50);
    QSignalSpy destroyed(mover, &QObject::destroyed);
    // The end of the mover is the signal that the last step was applied; the geometry is read
    // after it.
    ASSERT_TRUE(destroyed.wait(2000));
    EXPECT_EQ(target->geometry(), QRect(50, 20, 30, 40));
}

// A target destroyed mid-way stops the animation without finishing it.
TEST(Animations, HelpersGoWhenTheirTargetGoes)
{
    QWidget parent;
    auto *faded = new QWidget(&parent);
    auto *moved = new QWidget(&parent);
    // Ten seconds is far beyond the two-second waits below, so the helpers can disappear in time
    // only because their targets did.
    auto *fader = new Fader(faded, 1.0, 0.0, 10000);
    auto *mover = new Mover(moved, QRect(0, 0, 1, 1), QRect(0, 0, 100, 100), 10000);
    QSignalSpy faderGone(fader, &QObject::destroyed);
    QSignalSpy moverGone(mover, &QObject::destroyed);
    delete faded;
    delete moved;
    // The helper may go at once or later through the event loop. wait() sees only signals that
    // come after it starts, so a deletion that already happened is checked by the count first.
    EXPECT_TRUE(faderGone.count() == 1 || faderGone.wait(2000));
    EXPECT_TRUE(moverGone.count() == 1 || moverGone.wait(2000));
}

TEST(WidgetHelpers, RepolishAppliesPropertySelectors)
{
    QLabel label("x");
    label.setStyleSheet("QLabel[result=\"true\"] { color: #2bb449; } QLabel[result=\"false\"] { color: #dd2233; }");
    // The label is not shown, so its style sheet has to be applied by hand before the colours are
    // read.
    label.ensurePolished();
    setPropertyAndRepolish(&label, "result", true);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor("#2bb449"));
    setPropertyAndRepolish(&label, "result", false);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor("#dd2233"));
    // Without re-polishing the sheet does not notice the change.
    label.setProperty("result", true);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor("#dd2233"));
}

TEST(WidgetHelpers, NativeWindowHandleIsTheWindowsId)
{
    EXPECT_EQ(nativeWindowHandle(nullptr), WId(0));
    QWidget window;
    auto *child = new QWidget(&window);
    // Asked through the helper and not through winId(), which would create the native window this
    // check expects to be absent.
    EXPECT_EQ(nativeWindowHandle(child), WId(0)) << "no platform window before it is shown";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_NE(nativeWindowHandle(&window), WId(0));
    EXPECT_EQ(nativeWindowHandle(&window), window.winId());
    // A child without a native window of its own reports that of its top-level window. Calling
    // child->winId() here would give the child one and spoil the comparison.
    EXPECT_EQ(nativeWindowHandle(child), window.winId());
    // The way back: Qt finds the window, not the child, under that id.
    EXPECT_EQ(QWidget::find(nativeWindowHandle(child)), &window);
}

}  // namespace

#include "small_widgets_gui_test.moc"
