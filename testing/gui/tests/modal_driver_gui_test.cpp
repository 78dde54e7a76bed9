/*
 * Runs ModalDriver against real Qt modals: message boxes, file and print dialogs, menus, and a
 * dialog that checks its input in the background. Steps are queued before the modal opens, because
 * exec() and the static dialog functions block in a nested event loop until something answers
 * them. Afterwards waitDone() tells whether the steps went well, and failures() or report() gives
 * the reasons when they did not.
 */
#include "testing/gui/modal_driver.h"
#include "testing/temp_dir.h"

#include <QDialog>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <gtest/gtest.h>

using guitest::ModalDriver;

namespace {

// A dialog shaped like the PIN dialog: OK disables it and starts a check on
// a pool thread; a wrong answer shows an error in the read-only field for a
// moment, the right one accepts.
class CheckingDialog : public QDialog {
public:
    explicit CheckingDialog(QString secret) : secret_(std::move(secret))
    {
        setObjectName("CheckingDialog");
        edit_ = new QLineEdit(this);
        edit_->setObjectName("pin");
        ok_ = new QPushButton("OK", this);
        ok_->setObjectName("ok");
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(edit_);
        layout->addWidget(ok_);
        connect(ok_, &QPushButton::clicked, this, &CheckingDialog::check);
        // Connected before any future is set, so the end of a check cannot be missed. The watcher
        // lives in the dialog's thread, so checked() may touch widgets.
        connect(&watcher_, &QFutureWatcher<bool>::finished, this, &CheckingDialog::checked);
    }

    // Each text submitted with OK, wrong ones included, in order.
    QStringList attempts;

private:
    void check()
    {
        attempts << edit_->text();
        // The dialog stays open but disabled during the check, so the driver meets a modal that it
        // cannot answer yet.
        setEnabled(false);
        // The pool thread works on copies and touches neither the widgets nor the members.
        const QString typed = edit_->text();
        const QString secret = secret_;
        watcher_.setFuture(QtConcurrent::run([typed, secret] {
            QThread::msleep(50);
            return typed == secret;
        }));
    }

    void checked()
    {
        setEnabled(true);
        if (watcher_.result()) {
            accept();
            return;
        }
        // The dialog is already enabled here, yet the field is read-only for 200 ms. Being enabled
        // is therefore not enough for the next text to be typed.
        edit_->setReadOnly(true);
        edit_->setText("wrong");
        // With the dialog as context object, the call is dropped if the dialog is destroyed before
        // the timer fires.
        QTimer::singleShot(200, this, [this] { edit_->setReadOnly(false); });
    }

    QString secret_;
    QLineEdit *edit_;
    QPushButton *ok_;
    QFutureWatcher<bool> watcher_;
};

TEST(ModalDriver, AnswersMessageBoxesInOrderAndKeepsTheirTexts)
{
    ModalDriver driver;
    QString first;
    // One step for each box, used up in the order in which the boxes open.
    driver.answerMessageBox(QMessageBox::No, &first).escapeMessageBox();

    const int answer = QMessageBox::question(nullptr, "Title", "Proceed?", QMessageBox::Yes | QMessageBox::No);
    QMessageBox box(QMessageBox::Information, "Title", "Second box");
    // The recorded text joins the main and the informative text with a line break, as the last
    // expectation shows.
    box.setInformativeText("details");
    box.exec();

    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(first, "Proceed?");
    EXPECT_EQ(driver.messageBoxTexts(), QStringList({"Proceed?", "Second box\ndetails"}));
}

TEST(ModalDriver, AnswersByButtonText)
{
    ModalDriver driver;
    // The step gives the label without the "&" that marks the shortcut in the button's own text.
    driver.answerMessageBox("Повторить");
    QMessageBox box(QMessageBox::Warning, "Title", "Again?");
    QPushButton *retry = box.addButton("&Повторить", QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(box.clickedButton(), retry);
}

TEST(ModalDriver, ClosesAnUnexpectedModalAndReportsItsText)
{
    ModalDriver driver;
    // No step is queued, so the box counts as unexpected. Unless the driver closed it, critical()
    // would never return.
    driver.setGraceMs(100);
    QMessageBox::critical(nullptr, "Ошибка", "Не удалось прочитать файл");
    EXPECT_FALSE(driver.waitDone());
    ASSERT_EQ(driver.failures().size(), 1);
    EXPECT_TRUE(driver.failures()[0].contains("unexpected QMessageBox"));
    EXPECT_TRUE(driver.failures()[0].contains("Не удалось прочитать файл"));
}

TEST(ModalDriver, FailsAStepThatNeverComesAndDropsTheRest)
{
    ModalDriver driver(200);
    // No modal opens in this test. The first step fails as not reached and the second is dropped
    // with it, so two queued steps leave one failure.
    driver.answerMessageBox(QMessageBox::Ok).chooseFile("/tmp/x");
    EXPECT_FALSE(driver.waitDone(2000));
    ASSERT_EQ(driver.failures().size(), 1) << driver.report();
    EXPECT_TRUE(driver.failures()[0].contains("not reached"));
    // Done means that no step is left waiting, not that the steps succeeded.
    EXPECT_TRUE(driver.allStepsDone());
}

TEST(ModalDriver, FailsAndClosesWhenTheWidgetLacksWhatTheStepNeeds)
{
    ModalDriver driver;
    // The box has only an OK button. The driver has to close it after the failed step, or
    // information() would block for good.
    driver.answerMessageBox("Nonexistent");
    QMessageBox::information(nullptr, "Title", "Only OK here");
    EXPECT_FALSE(driver.waitDone());
    ASSERT_EQ(driver.failures().size(), 1);
    EXPECT_TRUE(driver.failures()[0].contains("no button \"Nonexistent\""));
}

TEST(ModalDriver, TypesAPathIntoQtsFileDialog)
{
    vltest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("list.bin"));
    // The open dialog accepts only a file that exists.
    vltest::writeFile(path.toStdString(), "x");

    ModalDriver driver;
    driver.chooseFile(path).cancelFileDialog();
    const QString chosen = QFileDialog::getOpenFileName(nullptr, "Open", QString::fromStdString(dir.path()),
                                                        "Lists (*.bin *.txt)");
    const QString cancelled = QFileDialog::getOpenFileName(nullptr, "Open", QString::fromStdString(dir.path()));
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(chosen, path);
    EXPECT_TRUE(cancelled.isEmpty());
}

TEST(ModalDriver, AcceptsAndCancelsQtsPrintDialog)
{
    vltest::TempDir dir;
    ModalDriver driver;
    driver.acceptPrintDialog().cancelPrintDialog();
    QPrinter printer;
    // Without a print server the dialog offers only printing to a file.
    printer.setOutputFileName(QString::fromStdString(dir.file("out.pdf")));
    QPrintDialog accepted(&printer);
    const int first = accepted.exec();
    QPrintDialog cancelled(&printer);
    const int second = cancelled.exec();
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(first, QDialog::Accepted);
    EXPECT_EQ(second, QDialog::Rejected);
}

TEST(ModalDriver, RefusesAPrinterThePrintDialogDoesNotList)
{
    ModalDriver driver;
    driver.acceptPrintDialog("No Such Printer");
    QPrinter printer;
    QPrintDialog dialog(&printer);
    // Rejected shows that an unlisted printer name cancels the dialog instead of printing on
    // whichever printer is preselected.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_FALSE(driver.waitDone());
    EXPECT_TRUE(driver.report().find("No Such Printer") != std::string::npos) << driver.report();
}

TEST(ModalDriver, PicksAnItemOfAButtonsMenuEvenWhenItOpensTheNextModal)
{
    QPushButton button("Menu");
    auto *menu = new QMenu(&button);
    menu->addAction("&Открыть");
    QAction *save = menu->addAction("Сохранить");
    button.setMenu(menu);
    // Stays -1 if the action is never triggered, which no button's value equals.
    int boxAnswer = -1;
    // The box opens inside the signal handler, so whatever triggers the action does not get
    // control back until the box is answered. The driver must serve its second step while the
    // first is still on the stack.
    QObject::connect(save, &QAction::triggered, [&boxAnswer] {
        boxAnswer = QMessageBox::question(nullptr, "Title", "Overwrite?");
    });
    button.show();

    ModalDriver driver;
    QStringList items;
    QString boxText;
    driver.pickMenuItem("Сохранить", &items).answerMessageBox(QMessageBox::Yes, &boxText);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(items, QStringList({"Открыть", "Сохранить"}));
    EXPECT_EQ(boxText, "Overwrite?");
    EXPECT_EQ(boxAnswer, QMessageBox::Yes);
}

TEST(ModalDriver, ReportsAMissingMenuItemWithTheItemsThere)
{
    QMenu menu;
    menu.addAction("One");
    ModalDriver driver;
    driver.pickMenuItem("Two");
    // exec() returns null when the menu closes without a choice, so the failed step triggered
    // nothing.
    EXPECT_EQ(menu.exec(QPoint(10, 10)), nullptr);
    EXPECT_FALSE(driver.waitDone());
    EXPECT_TRUE(driver.report().find("it has: One") != std::string::npos) << driver.report();
}

TEST(ModalDriver, RetriesADialogThatComesBackAfterABackgroundCheck)
{
    CheckingDialog dialog("1234");
    ModalDriver driver;
    // Both steps are answered within a single exec(). After "0000" the second step has to sit out
    // the 50 ms check and the 200 ms read-only spell before it can type "1234".
    driver.enterText("CheckingDialog", "pin", "0000", "ok").enterText("CheckingDialog", "pin", "1234", "ok");
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // A step that pressed OK too early would submit "wrong" and show up here as an extra or
    // different entry.
    EXPECT_EQ(dialog.attempts, QStringList({"0000", "1234"}));
}

}  // namespace
