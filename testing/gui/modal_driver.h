#pragma once
// Answers modal dialogs and popup menus for GUI tests.
//
// A modal `exec()` (message box, file dialog, menu) blocks the test until it
// closes, so its answer must be arranged before the click that opens it. A
// ModalDriver does that: the test lists the steps it expects, in order, then
// clicks; the driver polls QApplication::activePopupWidget() and
// activeModalWidget() every 20 ms (also inside nested event loops) and, when
// the widget in front matches the next step and is ready for it, acts on it
// once and moves on.
//
//     guitest::ModalDriver driver;
//     QString shown;
//     driver.answerMessageBox(QMessageBox::Ok, &shown);
//     QTest::mouseClick(page.findChild<QPushButton *>("saveBtn"), Qt::LeftButton);
//     ASSERT_TRUE(driver.waitDone()) << driver.report();
//     EXPECT_EQ(shown, "Сохранено");
//
// Failures never hang a test:
// - a step that finds no matching widget within its timeout fails, and the
//   remaining steps are dropped (the script no longer fits);
// - a modal or popup that matches no pending step is closed after the grace
//   time (reject / Escape / close) and recorded with its class, title and
//   text, so the report says what came up instead;
// - a step that finds its widget but cannot act (no such button, menu item
//   or field) fails and closes that widget.
// waitDone() is false after any failure; report() lists them.
//
// The driver lives in the GUI thread and acts through QTest input and the
// widgets' own slots, never from another thread. Each action runs from a
// zero timer of its own, outside the poll: an action that opens the next
// modal (a menu item whose slot shows a file dialog) blocks only itself, and
// the next step still gets its turn. Test programs set
// Qt::AA_DontUseNativeDialogs (the GUI test main does), so file and print
// dialogs are Qt's own widgets with the object names used here.
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <ostream>

class QTimer;

namespace guitest {

class ModalDriver : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // stepTimeoutMs: how long each step waits for its widget (counted from
    // the end of the previous step, or from the first wait for it).
    explicit ModalDriver(int stepTimeoutMs = 10000, QObject *parent = nullptr);
    ~ModalDriver() override;

    ModalDriver(const ModalDriver &) = delete;
    ModalDriver &operator=(const ModalDriver &) = delete;

    // How long an unexpected modal or popup may stay before it is closed
    // and recorded as a failure (default 2 s).
    void setGraceMs(int ms) { graceMs_ = ms; }

    // --- QMessageBox ------------------------------------------------------
    // Clicks the box's standard button; stores the box's text first.
    ModalDriver &answerMessageBox(QMessageBox::StandardButton button, QString *text = nullptr);
    // Clicks the button with this text (mnemonic '&' ignored).
    ModalDriver &answerMessageBox(const QString &buttonText, QString *text = nullptr);
    // Presses Escape on the box.
    ModalDriver &escapeMessageBox(QString *text = nullptr);

    // --- QFileDialog (Qt's own) -----------------------------------------------
    // Types the path into the dialog's "fileNameEdit" and presses Return.
    ModalDriver &chooseFile(const QString &path);
    ModalDriver &cancelFileDialog();

    // --- QPrintDialog (Qt's own) ----------------------------------------------
    // Picks the printer by name in the "printers" list (when a name is given)
    // and presses OK.
    ModalDriver &acceptPrintDialog(const QString &printerName = QString());
    ModalDriver &cancelPrintDialog();

    // --- popup menus (QMenu::exec, a push button's menu) --------------------
    // Makes the item with this text (mnemonic '&' ignored) active and presses
    // Return, as a user choosing it would. `items`, when given, receives the
    // texts of the menu's items first.
    ModalDriver &pickMenuItem(const QString &itemText, QStringList *items = nullptr);
    ModalDriver &closeMenu(QStringList *items = nullptr);

    // --- any dialog, e.g. a PIN dialog ------------------------------------------
    // Waits for a modal widget with this object name whose line edit
    // `editName` is enabled and editable, types `text` into it (after clearing
    // it) and clicks the button `buttonName`. Suits dialogs that stay open
    // while a background check runs and come back for another try: the step
    // waits until the dialog is ready again.
    ModalDriver &enterText(const QString &dialogName, const QString &editName, const QString &text,
                           const QString &buttonName);
    // Waits for a modal widget with this object name and rejects it (closes
    // it for a non-dialog).
    ModalDriver &rejectDialog(const QString &dialogName);
    // The general step: `matches` says whether the widget in front is the
    // one this step is for, `ready` whether to act now (both called often),
    // `act` acts once; it returns an error text or an empty string.
    ModalDriver &step(const QString &description, std::function<bool(QWidget *)> matches,
                      std::function<bool(QWidget *)> ready, std::function<QString(QWidget *)> act);

    // Processes events until every step has run, a step has failed, or the
    // time is over (then the pending steps fail). True when every step ran
    // and nothing unexpected was met.
    bool waitDone(int timeoutMs = 20000);
    // Every step has acted (an action runs just after its step is taken).
    bool allStepsDone() const { return steps_.empty() && actionsQueued_ == 0; }
    const QStringList &failures() const { return failures_; }
    // The texts of the message boxes answered, in order.
    const QStringList &messageBoxTexts() const { return boxTexts_; }
    // Every failure on a line of its own; empty when none.
    std::string report() const;

    // The visible text of a modal or popup widget: title, labels, box texts,
    // menu items. Used in failure reports; handy in tests too.
    static QString describe(QWidget *widget);

private:
    struct Step {
        QString description;
        std::function<bool(QWidget *)> matches;
        std::function<bool(QWidget *)> ready;
        std::function<QString(QWidget *)> act;
    };

    void poll();
    void fail(const QString &text);
    bool matchesPendingStep(QWidget *widget) const;
    void closeUnexpected(QWidget *widget);
    static void close(QWidget *widget);

    QTimer *timer_;
    std::deque<Step> steps_;
    int stepTimeoutMs_;
    int graceMs_ = 2000;
    Clock::time_point stepSince_;
    QPointer<QWidget> unexpected_;
    Clock::time_point unexpectedSince_;
    QStringList failures_;
    QStringList boxTexts_;
    int actionsQueued_ = 0;
};

// The active popup widget, else the active modal widget, else null.
QWidget *frontModalWidget();

}  // namespace guitest
