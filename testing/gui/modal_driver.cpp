/*
 * Runs a queue of scripted answers to modal widgets from a timer in the GUI thread. The public
 * methods only build steps and put them in the queue through step(); poll() compares the widget in
 * front with the first step and hands a ready one to a zero timer, which acts on it. An action
 * reports trouble as a text, and a non-empty one drops the rest of the queue. waitDone() keeps the
 * event loop turning until the queue and the handed-over actions are finished or a failure is
 * recorded.
 */
#include "testing/gui/modal_driver.h"

#include <QAbstractButton>
#include <QAbstractPrintDialog>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace guitest {

namespace {

// Both the poll interval and the longest slice of event processing that waitDone() asks for at a
// time.
constexpr int kPollMs = 20;

// The text an item shows: a single '&' marks the shortcut and is not shown,
// "&&" shows one '&'.
QString withoutMnemonic(const QString &text)
{
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == '&') {
            // The inner ++i consumes the second '&' of a pair, so it is not taken for the start of
            // another mnemonic: "A && &B" gives "A & B". A lone '&' at the end is dropped.
            if (i + 1 < text.size() && text.at(i + 1) == '&')
                shown += text.at(++i);
            continue;
        }
        shown += text.at(i);
    }
    return shown;
}

int elapsedMs(ModalDriver::Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ModalDriver::Clock::now() - since).count());
}

// qobject_cast also accepts subclasses, so a QPrintDialog passes the test for
// QAbstractPrintDialog.
template <typename T>
bool is(QWidget *widget)
{
    return qobject_cast<T *>(widget) != nullptr;
}

bool always(QWidget *)
{
    return true;
}

QStringList menuItems(QMenu *menu)
{
    QStringList items;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            items << withoutMnemonic(action->text());
    return items;
}

QString messageBoxText(QMessageBox *box)
{
    return box->informativeText().isEmpty() ? box->text() : box->text() + "\n" + box->informativeText();
}

QString clickStandardButton(QWidget *widget, QDialogButtonBox::StandardButton which)
{
    auto *buttons = widget->findChild<QDialogButtonBox *>();
    QPushButton *button = buttons ? buttons->button(which) : nullptr;
    if (!button)
        return "the dialog has no such button";
    // A click on a disabled button does nothing, so without this check the step would pass with
    // the dialog still open.
    if (!button->isEnabled())
        return "the button \"" + withoutMnemonic(button->text()) + "\" is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
    return QString();
}

}  // namespace

QWidget *frontModalWidget()
{
    // The popup is asked for first because a menu opened from a dialog lies above it while the
    // dialog is still the active modal widget.
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    return QApplication::activeModalWidget();
}

ModalDriver::ModalDriver(int stepTimeoutMs, QObject *parent)
    : QObject(parent), timer_(new QTimer(this)), stepTimeoutMs_(stepTimeoutMs), stepSince_(Clock::now())
{
    // The timer fires in whichever event loop is running, including the one inside a blocking
    // exec(). Polling starts at once, so an unexpected modal is closed even before the first step
    // is listed.
    connect(timer_, &QTimer::timeout, this, &ModalDriver::poll);
    timer_->start(kPollMs);
}

ModalDriver::~ModalDriver() = default;

ModalDriver &ModalDriver::step(const QString &description, std::function<bool(QWidget *)> matches,
                               std::function<bool(QWidget *)> ready, std::function<QString(QWidget *)> act)
{
    // An empty queue means that no step was waiting, so the clock starts afresh. Otherwise a step
    // added 15 s after the driver was made would already be past a 10 s timeout.
    if (steps_.empty())
        stepSince_ = Clock::now();
    steps_.push_back({description, std::move(matches), std::move(ready), std::move(act)});
    return *this;
}

ModalDriver &ModalDriver::answerMessageBox(QMessageBox::StandardButton button, QString *text)
{
    return step(
        "a message box answered with button " + QString::number(button), is<QMessageBox>, always,
        [this, button, text](QWidget *widget) {
            auto *box = static_cast<QMessageBox *>(widget);
            // The text is taken before the click, since the click can close the box. `text` is
            // written only when the step runs, so the caller's string must live until then.
            boxTexts_ << messageBoxText(box);
            if (text)
                *text = messageBoxText(box);
            QAbstractButton *target = box->button(button);
            if (!target)
                return QString("the message box has no such button");
            QTest::mouseClick(target, Qt::LeftButton);
            return QString();
        });
}

ModalDriver &ModalDriver::answerMessageBox(const QString &buttonText, QString *text)
{
    return step("a message box answered with \"" + buttonText + "\"", is<QMessageBox>, always,
                [this, buttonText, text](QWidget *widget) {
                    auto *box = static_cast<QMessageBox *>(widget);
                    boxTexts_ << messageBoxText(box);
                    if (text)
                        *text = messageBoxText(box);
                    // The whole text must match, case included, once the mnemonic is gone:
                    // "&Cancel" is found as "Cancel". The first such button gets the click.
                    for (QAbstractButton *button : box->buttons()) {
                        if (withoutMnemonic(button->text()) == buttonText) {
                            QTest::mouseClick(button, Qt::LeftButton);
                            return QString();
                        }
                    }
                    return "the message box has no button \"" + buttonText + "\"";
                });
}

ModalDriver &ModalDriver::escapeMessageBox(QString *text)
{
    return step("a message box closed with Escape", is<QMessageBox>, always, [this, text](QWidget *widget) {
        auto *box = static_cast<QMessageBox *>(widget);
        boxTexts_ << messageBoxText(box);
        if (text)
            *text = messageBoxText(box);
        // QMessageBox ignores Escape when it can determine no escape button; the box then stays
        // open.
        QTest::keyClick(box, Qt::Key_Escape);
        return QString();
    });
}

ModalDriver &ModalDriver::chooseFile(const QString &path)
{
    return step("a file dialog given " + path, is<QFileDialog>, always, [path](QWidget *widget) {
        auto *edit = widget->findChild<QLineEdit *>("fileNameEdit");
        if (!edit)
            return QString("the file dialog has no fileNameEdit (is it Qt's own dialog?)");
        // The path replaces whatever the edit held, in one go, so no completion can alter it
        // between keystrokes.
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
        return QString();
    });
}

ModalDriver &ModalDriver::cancelFileDialog()
{
    return step("a file dialog cancelled", is<QFileDialog>, always, [](QWidget *widget) {
        static_cast<QDialog *>(widget)->reject();
        return QString();
    });
}

ModalDriver &ModalDriver::acceptPrintDialog(const QString &printerName)
{
    return step("a print dialog accepted", is<QAbstractPrintDialog>, always, [printerName](QWidget *widget) {
        if (!printerName.isEmpty()) {
            auto *printers = widget->findChild<QComboBox *>("printers");
            // The index is -1 both when the list is missing and when it lacks the name, so one
            // check covers both and `printers` is not null after it. An empty name skips all this
            // and keeps the dialog's own choice.
            const int index = printers ? printers->findText(printerName) : -1;
            if (index < 0)
                return "the print dialog lists no printer \"" + printerName + "\"";
            printers->setCurrentIndex(index);
        }
        return clickStandardButton(widget, QDialogButtonBox::Ok);
    });
}

ModalDriver &ModalDriver::cancelPrintDialog()
{
    return step("a print dialog cancelled", is<QAbstractPrintDialog>, always, [](QWidget *widget) {
        static_cast<QDialog *>(widget)->reject();
        return QString();
    });
}

ModalDriver &ModalDriver::pickMenuItem(const QString &itemText, QStringList *items)
{
    return step("the menu item \"" + itemText + "\"", is<QMenu>, always, [itemText, items](QWidget *widget) {
        auto *menu = static_cast<QMenu *>(widget);
        // Filled before the search, so the caller gets the list even when the item is missing or
        // disabled.
        if (items)
            *items = menuItems(menu);
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator() && withoutMnemonic(action->text()) == itemText) {
                if (!action->isEnabled())
                    return "the menu item \"" + itemText + "\" is disabled";
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return QString();
            }
        }
        return "the menu has no item \"" + itemText + "\"; it has: " + menuItems(menu).join(", ");
    });
}

ModalDriver &ModalDriver::closeMenu(QStringList *items)
{
    return step("a menu closed", is<QMenu>, always, [items](QWidget *widget) {
        auto *menu = static_cast<QMenu *>(widget);
        if (items)
            *items = menuItems(menu);
        menu->close();
        return QString();
    });
}

ModalDriver &ModalDriver::enterText(const QString &dialogName, const QString &editName, const QString &text,
                                    const QString &buttonName)
{
    auto named = [dialogName](QWidget *widget) { return widget->objectName() == dialogName; };
    // Readiness is kept apart from the name test on purpose: a dialog that is busy still matches
    // its step, so poll() waits for it instead of closing it as unexpected.
    auto ready = [editName](QWidget *widget) {
        auto *edit = widget->findChild<QLineEdit *>(editName);
        return widget->isEnabled() && edit && edit->isEnabled() && !edit->isReadOnly();
    };
    return step("the dialog " + dialogName + " given text", named, ready,
                [editName, text, buttonName](QWidget *widget) {
                    auto *edit = widget->findChild<QLineEdit *>(editName);
                    auto *button = widget->findChild<QAbstractButton *>(buttonName);
                    if (!button)
                        return "the dialog has no button " + buttonName;
                    edit->clear();
                    QTest::keyClicks(edit, text);
                    // Checked after typing, because a dialog may enable its button only once the
                    // edit holds text. Key clicks are sent one by one, so the edit signals its
                    // changes as it would for a user.
                    if (!button->isEnabled())
                        return "the button " + buttonName + " is disabled after typing";
                    QTest::mouseClick(button, Qt::LeftButton);
                    return QString();
                });
}

ModalDriver &ModalDriver::rejectDialog(const QString &dialogName)
{
    auto named = [dialogName](QWidget *widget) { return widget->objectName() == dialogName; };
    return step("the dialog " + dialogName + " rejected", named, always, [](QWidget *widget) {
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
        else
            widget->close();
        return QString();
    });
}

bool ModalDriver::matchesPendingStep(QWidget *widget) const
{
    // Looks at the whole queue, not just its head. With a menu step first and a message box step
    // second, a box that comes up early is left alone; if the menu never comes, the first step
    // times out, the queue is emptied and only then does the box count as unexpected.
    for (const Step &pending : steps_)
        if (pending.matches(widget))
            return true;
    return false;
}

void ModalDriver::fail(const QString &text)
{
    failures_ << text;
}

void ModalDriver::closeUnexpected(QWidget *widget)
{
    // Described before it is closed, as closing may destroy the widget or its contents.
    fail("unexpected " + QString(widget->metaObject()->className()) + ": " + describe(widget));
    close(widget);
}

void ModalDriver::close(QWidget *widget)
{
    if (auto *dialog = qobject_cast<QDialog *>(widget))
        dialog->reject();
    else
        widget->close();
}

// Each tick ends in one of three ways: the front widget fits the first step, it fits no step at
// all, or there is nothing to act on and only the step timeout is checked.
void ModalDriver::poll()
{
    QWidget *front = frontModalWidget();

    if (!steps_.empty() && front && steps_.front().matches(front)) {
        unexpected_ = nullptr;
        if (!steps_.front().ready(front)) {
            // Waiting for readiness uses the same clock as waiting for the widget, so the two
            // share one timeout. Once the queue is emptied, the widget fits no step and later
            // polls close it after the grace time.
            if (elapsedMs(stepSince_) > stepTimeoutMs_) {
                fail("step \"" + steps_.front().description + "\": its widget was never ready: " + describe(front));
                steps_.clear();
            }
            return;
        }
        // The step leaves the queue before it acts, so that polls made while the action blocks
        // already see the next step at the front.
        Step current = std::move(steps_.front());
        steps_.pop_front();
        // Covers the gap in which the step is out of the queue but has not acted: waitDone() keeps
        // going and the next step is not timed out.
        ++actionsQueued_;
        QPointer<QWidget> target(front);
        // Out of the poll's stack frame: the action may block in the next
        // modal, and the poll must keep running for it.
        QTimer::singleShot(0, this, [this, current, target] {
            // Both are updated before act(), not after. An action that opens a modal returns only
            // when that closes, and meanwhile the next step needs a fresh clock and a timeout that
            // is in force.
            --actionsQueued_;
            stepSince_ = Clock::now();
            if (!target) {
                fail("step \"" + current.description + "\": its widget closed before the action");
                steps_.clear();
                return;
            }
            const QString error = current.act(target);
            if (!error.isEmpty()) {
                fail("step \"" + current.description + "\": " + error);
                steps_.clear();
                // The action may have closed its widget or brought up another, so it is closed
                // only if it still exists and is in front.
                if (target && target == frontModalWidget())
                    close(target);
            }
        });
        return;
    }

    if (front && !matchesPendingStep(front)) {
        // The first sighting only starts the clock, and a different widget restarts it. With the
        // default 2000 ms, a modal that goes away by itself sooner is not recorded. The step
        // timeout is not checked while such a widget is in front.
        if (unexpected_ != front) {
            unexpected_ = front;
            unexpectedSince_ = Clock::now();
        } else if (elapsedMs(unexpectedSince_) > graceMs_) {
            // Reset before closing, so a widget that refuses to close is timed anew and recorded
            // again after another grace time.
            unexpected_ = nullptr;
            closeUnexpected(front);
        }
        return;
    }
    unexpected_ = nullptr;

    // Reached when nothing is in front or when the front widget belongs to a later step.
    if (!steps_.empty() && actionsQueued_ == 0 && elapsedMs(stepSince_) > stepTimeoutMs_) {
        fail("step \"" + steps_.front().description + "\" not reached within " + QString::number(stepTimeoutMs_) +
             " ms" + (front ? "; in front: " + describe(front) : QString()));
        steps_.clear();
    }
}

bool ModalDriver::waitDone(int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Failures are not cleared anywhere, so after one this loop no longer runs and later calls
    // return false too.
    while ((!steps_.empty() || actionsQueued_ > 0) && failures_.isEmpty() && elapsed.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        QThread::msleep(1);
    }
    if (!steps_.empty()) {
        fail("steps left undone after " + QString::number(timeoutMs) + " ms, next: " + steps_.front().description);
        steps_.clear();
    }
    // Let deferred deletions and the last action's consequences settle.
    QCoreApplication::processEvents();
    return failures_.isEmpty();
}

std::string ModalDriver::report() const
{
    return failures_.join("\n").toStdString();
}

QString ModalDriver::describe(QWidget *widget)
{
    if (!widget)
        return QString();
    QStringList parts;
    if (!widget->windowTitle().isEmpty())
        parts << "[" + widget->windowTitle() + "]";
    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        parts << messageBoxText(box);
    } else if (auto *menu = qobject_cast<QMenu *>(widget)) {
        parts << "menu: " + menuItems(menu).join(", ");
    } else {
        // findChildren() also returns hidden labels, hence the visibility test. A window titled
        // "Save" with one label "Done" gives "[Save] Done".
        for (QLabel *label : widget->findChildren<QLabel *>())
            if (label->isVisible() && !label->text().isEmpty())
                parts << label->text();
    }
    return parts.join(" ");
}

}  // namespace guitest
