/*
 * Drives a PinDialog with simulated keys and clicks and checks what it shows, what it sends and
 * what it keeps. A PIN travels from the field through the verifyPin signal to the Responder, whose
 * scripted answer comes back from a pool thread to onPinVerified; the dialog then accepts or shows
 * an error for about 1.5 s. Tests therefore script the answers before they send a PIN, and wait
 * for states instead of assuming them. Read-only marks the error display, a disabled dialog marks
 * a running check, and inputState() marks the return to typing.
 */
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "testing/gui/wait.h"
#include "ui/clickable_label.h"
#include "ui/pin_dialog.h"
#include "ui/progress_indicator.h"

#include <QApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <deque>

namespace {

// Stands in for the PIN check: answers each verifyPinAsync from a pool
// thread, like the real model, with the next scripted result.
class Responder : public QObject {
    Q_OBJECT
public:
    // The finished signal of the watcher reaches this object through the event loop, so
    // pinVerified is emitted in the thread of the tests, not in the pool thread.
    Responder()
    {
        connect(&watcher_, &QFutureWatcher<LoginResult>::finished, this,
                [this] { emit pinVerified(watcher_.result()); });
    }
    // Waits for a check still sleeping in the pool, so that no task outlives the test that started
    // it. Without a started check it returns at once.
    ~Responder() override { watcher_.waitForFinished(); }

    // Taken from the front, one per check. Once the list is empty the answer is LoginError, so a
    // test that scripts too few answers sees a refusal instead of a hang.
    std::deque<LoginResult> answers;
    // Read when a check starts; a later change affects the next check, not the running one.
    unsigned long delayMs = 100;
    QStringList serials;
    QStringList pins;

public slots:
    // Handles one check at a time: setFuture replaces the watched future, so the answer of an
    // earlier, unfinished check would not be reported. The arguments are recorded before the
    // answer is known, which lets a test compare what was sent even after a refusal.
    void verifyPinAsync(QString serial, QString pin)
    {
        serials << serial;
        pins << pin;
        const LoginResult answer = answers.empty() ? LoginError : answers.front();
        if (!answers.empty())
            answers.pop_front();
        const unsigned long delay = delayMs;
        // Captures copies, so the pool thread touches no member of the Responder while the test
        // thread may be changing them.
        watcher_.setFuture(QtConcurrent::run([answer, delay] {
            QThread::msleep(delay);
            return answer;
        }));
    }

signals:
    void pinVerified(LoginResult result);

private:
    QFutureWatcher<LoginResult> watcher_;
};

const QString kLabel = QString::fromUtf8("Токен администратора");
const QString kSerial = "0123456789";

// Connects a dialog and a Responder both ways and hands each test a dialog that has been reset and
// given a token, but not shown. Tests that depend on focus, layout or visibility call showDialog()
// themselves.
class PinDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&dialog, &PinDialog::verifyPin, &responder, &Responder::verifyPinAsync);
        QObject::connect(&responder, &Responder::pinVerified, &dialog, &PinDialog::onPinVerified);
        dialog.reset();
        dialog.setToken(kLabel, kSerial);
    }
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but runs on.
    void showDialog() { ASSERT_TRUE(guitest::showActive(&dialog)); }
    template <typename T>
    T *child(const char *name)
    {
        // Looks the widget up by object name, so the names in the dialog's form are part of what
        // these tests fix. The failure message carries the name that was not found.
        T *found = dialog.findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit *pin() { return child<QLineEdit>("pin"); }
    QPushButton *ok() { return child<QPushButton>("ok"); }
    ClickableLabel *eye() { return child<ClickableLabel>("showPin"); }
    // Found by type, without an expectation; the Form test is where its presence is asserted.
    ProgressIndicator *indicator() { return dialog.findChild<ProgressIndicator *>(); }
    // Asks for the Active group explicitly, so the result does not depend on whether the window
    // has the focus at that moment.
    bool textIsRed() { return pin()->palette().color(QPalette::Active, QPalette::Text) == QColor(Qt::red); }
    // Types a PIN and asks for its check with Return, as an operator does.
    void enter(const QString &typed)
    {
        pin()->setFocus();
        QTest::keyClicks(pin(), typed);
        QTest::keyClick(pin(), Qt::Key_Return);
    }
    // Needs all three: the dialog is disabled during a check, the field is read-only during an
    // error, and the echo mode tells a masked field from one showing its text. After a click on
    // the eye this is false although the field can be edited.
    bool inputState() { return dialog.isEnabled() && !pin()->isReadOnly() && pin()->echoMode() == QLineEdit::Password; }

    Responder responder;
    PinDialog dialog;
    // Declared after the dialog because its initialiser uses the dialog, and members are built in
    // declaration order.
    QSignalSpy verify{&dialog, &PinDialog::verifyPin};
};

TEST_F(PinDialogTest, Form)
{
    EXPECT_EQ(dialog.objectName(), "PinDialog");
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Ввод PIN-кода Пользователя"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.width(), 358);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed size";
    EXPECT_GE(dialog.height(), 100);
    EXPECT_EQ(pin()->placeholderText(), QString::fromUtf8("PIN-код Пользователя"));
    EXPECT_EQ(pin()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pin()->maxLength(), 1024);
    EXPECT_FALSE(ok()->isEnabled());
    EXPECT_TRUE(ok()->text().isEmpty());
    ASSERT_NE(indicator(), nullptr);
    // isHidden() is the indicator's own state. isVisible() would be false here in any case, since
    // the dialog has not been shown.
    EXPECT_TRUE(indicator()->isHidden());
    EXPECT_EQ(indicator()->size(), QSize(50, 50));

    // Compares with the bundled resource itself, so editing the sheet does not break the test,
    // while a missing resource does.
    QFile sheet(":/css/PinDialog.css");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly)) << "the PIN dialog's style sheet is in the bundle";
    EXPECT_EQ(dialog.styleSheet(), QString::fromUtf8(sheet.readAll().constData()));
}

TEST_F(PinDialogTest, PromptNamesTheTokenAndFitsTheDialog)
{
    auto *prompt = child<QLabel>("expectedToken");
    EXPECT_EQ(prompt->text(), QString::fromUtf8("Введите PIN-код для доступа к токену с меткой «Токен администратора»\n"
                                                "и серийным номером 0123456789"));
    showDialog();
    // The prompt takes three lines at this width; none is cut off.
    EXPECT_GE(prompt->height(), prompt->heightForWidth(prompt->width()));
    EXPECT_GT(dialog.height(), 100);
    EXPECT_EQ(dialog.width(), 358);

    // An empty label and serial switch the prompt to its general text but must not wipe the stored
    // serial, which the next check still sends.
    dialog.setToken(QString(), QString());
    EXPECT_EQ(prompt->text(), QString::fromUtf8("Для доступа к токену\n"));
    enter("1234");
    ASSERT_EQ(verify.count(), 1);
    EXPECT_EQ(verify[0][0].toString(), kSerial) << "an empty token keeps the serial set before";
}

TEST_F(PinDialogTest, OkFollowsTheField)
{
    QTest::keyClicks(pin(), "1");
    EXPECT_TRUE(ok()->isEnabled());
    QTest::keyClick(pin(), Qt::Key_Backspace);
    EXPECT_FALSE(ok()->isEnabled());
}

TEST_F(PinDialogTest, EnterSendsThePinAndSuccessAccepts)
{
    responder.answers = {LoginOk};
    showDialog();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    enter("1234");
    ASSERT_EQ(verify.count(), 1);
    EXPECT_EQ(verify[0][0].toString(), kSerial);
    EXPECT_EQ(verify[0][1].toString(), "1234");
    // Verifying: the dialog is disabled and the spinner turns.
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_TRUE(indicator()->isVisible());
    EXPECT_TRUE(indicator()->isAnimated());
    ASSERT_TRUE(guitest::waitUntil([&] { return accepted.count() == 1; }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.pin(), "1234");
    EXPECT_FALSE(indicator()->isAnimated());
    EXPECT_TRUE(indicator()->isHidden());
}

TEST_F(PinDialogTest, EachRefusalShowsItsTextForAMoment)
{
    struct Case {
        LoginResult result;
        const char *text;
    };
    // Two different results share the general text, as the dialog has no wording of its own for
    // them.
    for (const Case &c : {Case{LoginWrongPin, "Неверный PIN-код"}, Case{LoginPinLocked, "PIN-код заблокирован"},
                          Case{LoginNoAdminToken, "Неизвестная ошибка"}, Case{LoginError, "Неизвестная ошибка"}}) {
        // Needed between the rounds: it empties the field, and it lifts the block on \"0000\" that
        // the wrong-PIN round leaves behind. Without it the second round could not send the same
        // PIN.
        dialog.reset();
        responder.answers = {c.result};
        showDialog();
        enter("0000");
        ASSERT_TRUE(guitest::waitUntil([&] { return pin()->isReadOnly(); })) << c.text;
        EXPECT_EQ(pin()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(pin()->echoMode(), QLineEdit::Normal);
        EXPECT_TRUE(textIsRed());
        EXPECT_FALSE(eye()->isEnabled());
        EXPECT_TRUE(dialog.isEnabled());
        // The limit of 3000 ms leaves room for the 1.5 s display on a slow machine.
        ASSERT_TRUE(guitest::waitUntil([&] { return inputState(); }, 3000)) << c.text;
    }
}

TEST_F(PinDialogTest, DuringTheErrorOkAndEnterSendNothing)
{
    responder.answers = {LoginWrongPin};
    showDialog();
    enter("0000");
    ASSERT_TRUE(guitest::waitUntil([&] { return pin()->isReadOnly(); }));
    QElapsedTimer shown;
    // Starts after the wait has noticed the error, so it measures slightly less than the full
    // display. That is why the lower bound below is 1300 and not 1500.
    shown.start();
    EXPECT_FALSE(ok()->isEnabled());
    QTest::keyClick(pin(), Qt::Key_Return);
    QTest::mouseClick(ok(), Qt::LeftButton);
    // A disabled button swallows the mouse click, so the slot is also called directly to prove
    // that it refuses by itself.
    dialog.on_ok_clicked();
    EXPECT_EQ(verify.count(), 1) << "the error text never goes to the token";

    // After 1.5 s the typed PIN is back, masked and editable.
    ASSERT_TRUE(guitest::waitUntil([&] { return inputState(); }, 3000));
    EXPECT_GE(shown.elapsed(), 1300);
    EXPECT_EQ(pin()->text(), "0000");
    EXPECT_FALSE(textIsRed());
    EXPECT_TRUE(eye()->isEnabled());
}

// The PIN the token called wrong comes back for correcting, but only a
// different PIN enables OK and Enter again.
TEST_F(PinDialogTest, ARefusedPinIsNotSentAgainUnchanged)
{
    responder.answers = {LoginWrongPin, LoginOk};
    showDialog();
    enter("0000");
    ASSERT_TRUE(guitest::waitUntil([&] { return pin()->isReadOnly(); }));
    ASSERT_TRUE(guitest::waitUntil([&] { return inputState(); }, 3000));
    EXPECT_EQ(pin()->text(), "0000");
    EXPECT_FALSE(ok()->isEnabled());
    QTest::keyClick(pin(), Qt::Key_Return);
    QTest::mouseClick(ok(), Qt::LeftButton);
    dialog.on_ok_clicked();
    EXPECT_EQ(verify.count(), 1);

    // Changed and changed back, it is still the refused PIN.
    QTest::keyClick(pin(), Qt::Key_Backspace);
    EXPECT_TRUE(ok()->isEnabled());
    QTest::keyClicks(pin(), "0");
    EXPECT_FALSE(ok()->isEnabled());
    // From \"0000\" the backspace leaves \"000\", and typing 1 makes \"0001\": a PIN that differs
    // from the refused one, so Return sends it as the second check.
    QTest::keyClick(pin(), Qt::Key_Backspace);
    enter("1");
    ASSERT_EQ(verify.count(), 2);
    EXPECT_EQ(verify[1][1].toString(), "0001");
    // The first check was refused without closing the dialog, so Accepted can only come from the
    // second answer.
    ASSERT_TRUE(guitest::waitUntil([&] { return dialog.result() == QDialog::Accepted; }));

    // A new use may send it: the token's PIN may have changed meanwhile.
    dialog.reset();
    QTest::keyClicks(pin(), "0000");
    EXPECT_TRUE(ok()->isEnabled());
}

// Other refusals say nothing about the PIN: it may be sent again.
TEST_F(PinDialogTest, AfterAnotherRefusalThePinMayBeSentAgain)
{
    responder.answers = {LoginError};
    showDialog();
    enter("0000");
    ASSERT_TRUE(guitest::waitUntil([&] { return pin()->isReadOnly(); }));
    ASSERT_TRUE(guitest::waitUntil([&] { return inputState(); }, 3000));
    // Same PIN and same steps as in the wrong-PIN test; just the result differs, and OK is enabled
    // without any edit.
    EXPECT_TRUE(ok()->isEnabled());
}

TEST_F(PinDialogTest, ASecondErrorKeepsTheTypedPinAndColours)
{
    showDialog();
    QTest::keyClicks(pin(), "4321");
    dialog.showError("first");
    // Arrives while the field holds \"first\" in red. If the dialog saved the field's content
    // again here, \"first\" and the red colour would come back as the typed PIN and its normal
    // look.
    dialog.showError("second");
    EXPECT_EQ(pin()->text(), "second");
    EXPECT_TRUE(textIsRed());
    ASSERT_TRUE(guitest::waitUntil([&] { return inputState(); }, 3000));
    EXPECT_EQ(pin()->text(), "4321");
    EXPECT_FALSE(textIsRed());
}

TEST_F(PinDialogTest, TheEyeShowsAndHidesThePin)
{
    QTest::keyClicks(pin(), "1234");
    QTest::mouseClick(eye(), Qt::LeftButton);
    EXPECT_EQ(pin()->echoMode(), QLineEdit::Normal);
    // Equal cache keys mean shared pixel data. Loading the same resource twice gives that through
    // Qt's pixmap cache, so no pixels have to be compared.
    EXPECT_EQ(eye()->pixmap(Qt::ReturnByValue).cacheKey(), QPixmap(":/images/eye-closed.png").cacheKey());
    QTest::mouseClick(eye(), Qt::LeftButton);
    EXPECT_EQ(pin()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye()->pixmap(Qt::ReturnByValue).cacheKey(), QPixmap(":/images/eye-open.png").cacheKey());
}

// The picture says what a click does: the open eye shows a masked PIN.
TEST_F(PinDialogTest, AMaskedFieldComesBackWithTheOpenEye)
{
    const auto eyeIsOpen = [this] {
        return eye()->pixmap(Qt::ReturnByValue).cacheKey() == QPixmap(":/images/eye-open.png").cacheKey();
    };
    showDialog();
    QTest::keyClicks(pin(), "1234");
    QTest::mouseClick(eye(), Qt::LeftButton);
    ASSERT_EQ(pin()->echoMode(), QLineEdit::Normal);
    // The error display ends with a masked field even though the PIN was readable before it, so
    // the picture has to change back along with the echo mode.
    dialog.showError("x");
    ASSERT_TRUE(guitest::waitUntil([&] { return inputState(); }, 3000));
    EXPECT_TRUE(eyeIsOpen()) << "after an error display";

    QTest::mouseClick(eye(), Qt::LeftButton);
    ASSERT_EQ(pin()->echoMode(), QLineEdit::Normal);
    dialog.reset();
    EXPECT_TRUE(eyeIsOpen()) << "after a reset";
}

TEST_F(PinDialogTest, TheEyesBorderFollowsTheFieldsFocus)
{
    showDialog();
    // Gives the focus somewhere to go within the same window, so that the field loses it while the
    // dialog stays active.
    auto *other = new QLineEdit(&dialog);
    other->show();
    pin()->setFocus();
    ASSERT_TRUE(guitest::waitUntil([&] { return pin()->hasFocus(); }));
    EXPECT_EQ(eye()->styleSheet(), "border: 1px solid rgb(221, 34, 51);border-left: 0;");
    other->setFocus();
    ASSERT_TRUE(guitest::waitUntil([&] { return !pin()->hasFocus(); }));
    // The unfocused border is taken from the palette, so the expected text is built from the same
    // colour instead of fixed numbers.
    const QColor mid = pin()->palette().color(QPalette::Inactive, QPalette::Mid);
    EXPECT_EQ(eye()->styleSheet(), QString("border: 1px solid rgb(%1, %2, %3);border-left: 0;")
                                       .arg(mid.red())
                                       .arg(mid.green())
                                       .arg(mid.blue()));
}

TEST_F(PinDialogTest, ResetReturnsToAnEmptyMaskedField)
{
    QTest::keyClicks(pin(), "1234");
    dialog.showError("x");
    dialog.reset();
    EXPECT_TRUE(pin()->text().isEmpty());
    EXPECT_EQ(pin()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(pin()->isReadOnly());
    EXPECT_FALSE(textIsRed());
    EXPECT_TRUE(eye()->isEnabled());
    EXPECT_FALSE(ok()->isEnabled());
    // Longer than the 1.5 s display: an end still pending from showError would have fired by now
    // and put \"1234\" back.
    QTest::qWait(1700);
    EXPECT_TRUE(pin()->text().isEmpty()) << "no error display ends after a reset";
}

TEST_F(PinDialogTest, AClosedDialogKeepsNoPin)
{
    responder.answers = {LoginWrongPin};
    showDialog();
    QTest::keyClicks(pin(), "1234");
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // Escape comes before Return was pressed, so the scripted answer is still unused and serves
    // the second half of the test.
    QTest::keyClick(pin(), Qt::Key_Escape);
    ASSERT_EQ(rejected.count(), 1);
    EXPECT_TRUE(dialog.pin().isEmpty());

    // Closed during the error display: the typed PIN does not come back.
    showDialog();
    enter("0000");
    ASSERT_TRUE(guitest::waitUntil([&] { return pin()->isReadOnly(); }));
    QTest::keyClick(pin(), Qt::Key_Escape);
    ASSERT_EQ(rejected.count(), 2);
    // Outlasts the display that was cut short, so a late restore of \"0000\" would show up in
    // pin().
    QTest::qWait(1700);
    EXPECT_TRUE(dialog.pin().isEmpty());
}

// An answer that came after a close would be taken for the next use's PIN.
TEST_F(PinDialogTest, WhileThePinIsCheckedTheDialogStaysOpen)
{
    responder.answers = {LoginOk};
    responder.delayMs = 300;
    showDialog();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    enter("1234");
    ASSERT_FALSE(dialog.isEnabled());
    // close() returns false when the dialog ignores the close event; reject() is tried as well
    // because it can hide a dialog without one.
    EXPECT_FALSE(dialog.close());
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(guitest::waitUntil([&] { return accepted.count() == 1; }));
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(dialog.pin(), "1234");
}

// The dialog run modally as the initialisation page runs it.
TEST_F(PinDialogTest, ModalRunWithAWrongThenTheRightPin)
{
    responder.answers = {LoginWrongPin, LoginOk};
    guitest::ModalDriver driver;
    // The steps are queued before exec(), which blocks until the dialog closes; the driver acts
    // from within that modal loop.
    driver.enterText("PinDialog", "pin", "0000", "ok").enterText("PinDialog", "pin", "1234", "ok");
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // The second entry must be exactly \"1234\": the refused \"0000\" is back in the field by then
    // and has to be replaced, not extended.
    EXPECT_EQ(responder.pins, QStringList({"0000", "1234"}));
    EXPECT_EQ(dialog.pin(), "1234");
}

TEST_F(PinDialogTest, Screenshots)
{
    responder.answers = {LoginWrongPin};
    // Long enough for the indicator to turn to 90 degrees and be captured before the answer
    // arrives.
    responder.delayMs = 600;
    showDialog();
    QTest::keyClicks(pin(), "12345678");
    EXPECT_FALSE(guitest::saveScreenshot(&dialog, "blocks", "pin-dialog-input").isEmpty());
    QTest::keyClick(pin(), Qt::Key_Return);
    ASSERT_TRUE(guitest::waitUntil([&] { return indicator()->angle() >= 90; }));
    EXPECT_FALSE(guitest::saveScreenshot(&dialog, "blocks", "pin-dialog-verifying").isEmpty());
    ASSERT_TRUE(guitest::waitUntil([&] { return pin()->isReadOnly(); }));
    EXPECT_FALSE(guitest::saveScreenshot(&dialog, "blocks", "pin-dialog-error").isEmpty());
}

}  // namespace

#include "pin_dialog_gui_test.moc"
