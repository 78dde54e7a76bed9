// The initialisation page's inputs: files through their dialogs and the
// recently used menus, refused files, the four-image limit, the files
// restored at start-up, the business-system list (opened, edited, saved as a
// signed file that openssl verifies) and the administrator token coming and
// going.
#include "files/model/bs_table_model.h"
#include "services/action_log.h"
#include "services/settings.h"
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/wait.h"
#include "testing/process.h"
#include "ui/completer_column_delegate.h"
#include "ui/crl_table_model.h"
#include "ui/firmware_table_model.h"
#include "ui/init_tokens_view.h"
#include "ui/split_button.h"
#include "ui/switcher.h"
#include "ui/tests/init_page/page_driver.h"
#include "ui/tests/init_page/page_workstation.h"
#include "ui/tests/validation_fixtures.h"

#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using pagetest::chooseThroughDialog;
using pagetest::flip;
using pagetest::widget;

namespace {

// Called for its effect while the globals are built; the helpers below find the folder for their
// files through current().
const auto *const kWorkstation = pagetest::installPageWorkstation();

// Writes a file into the workstation's folder and returns its path. The default content fits none
// of the formats the page reads, so a call with just a name gives a file to be refused.
QString workFile(const std::string &name, const std::string &content = "not what it should be")
{
    const std::string path = pagetest::PageWorkstation::current().files().file(name);
    vltest::writeFile(path, content);
    return QString::fromStdString(path);
}

QString fifo(const std::string &name)
{
    // The name may be left over from an earlier call, and mkfifo() fails on an existing path, so
    // the old entry is removed first. That there was none is the normal case, and the result of
    // unlink() is not looked at.
    const std::string path = pagetest::PageWorkstation::current().files().file(name);
    ::unlink(path.c_str());
    // A failure ends the test with an exception instead of handing back the path of a pipe that
    // doesn't exist. Reading such a pipe without a writer would block, which makes it a good test
    // of what the page does before it reads.
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path);
    return QString::fromStdString(path);
}

// Returns an empty list both for a button without a menu and for an empty menu, so a test can ask
// before a file has ever been used.
QStringList menuItems(QPushButton *button)
{
    QStringList items;
    if (button->menu())
        for (QAction *action : button->menu()->actions())
            items << action->text();
    return items;
}

int rowsOf(QWidget &page, const char *view)
{
    return widget<QTableView>(page, view)->model()->rowCount();
}

// Returns the newest log entry without its time. As many characters are cut off as a stamp made
// now has, which relies on stamps being equally long. An empty log gives an empty string.
QString lastLogLine()
{
    const QStringList lines = ActionLog::instance().lines();
    return lines.isEmpty() ? QString() : lines.last().mid(ActionLog::timestamp().size());
}

// How many entries the open-file dialog of the button lists in the folder.
int filesListed(QWidget &page, const char *buttonName, const QString &folder)
{
    guitest::ModalDriver driver;
    // The step waits for the folder's listing while the dialog stays open.
    driver.setGraceMs(10000);
    // Starts at -1, so that a step which never reached the count can't be taken for an empty
    // folder, which gives 0.
    int rows = -1;
    driver.step(
        "the open-file dialog", [](QWidget *w) { return qobject_cast<QFileDialog *>(w) != nullptr; },
        [](QWidget *) { return true; },
        [&rows, folder](QWidget *w) {
            auto *dialog = static_cast<QFileDialog *>(w);
            // Found by the object name that Qt's own dialog gives its list. A platform dialog has
            // no such child, and the step then reports that instead of a count.
            auto *list = dialog->findChild<QListView *>("listView");
            if (!list)
                return QString("not Qt's own file dialog");
            dialog->setDirectory(folder);
            // The folder is read in the background; a filter that matches
            // nothing keeps the list empty.
            const auto listed = [list] { return list->model()->rowCount(list->rootIndex()); };
            // Waits up to 3 seconds for a first row. The result is not checked, because a dialog
            // that rightly lists nothing runs into the limit too.
            guitest::waitUntil([&] { return listed() > 0; }, 3000);
            // The condition never holds, so this is a plain pause of 200 ms for the rest of the
            // rows to come in after the first.
            guitest::waitUntil([] { return false; }, 200);
            rows = listed();
            // Closed without a choice, so the count adds nothing to the page's tables.
            dialog->reject();
            return QString();
        });
    pagetest::click(widget<QPushButton>(page, buttonName));
    // EXPECT and not ASSERT: the function returns a value, and gtest's ASSERT macros need one that
    // returns void.
    EXPECT_TRUE(driver.waitDone()) << driver.report();
    return rows;
}

class InitPageInputs : public ::testing::Test {
protected:
    // Settings are rewritten before and after each test, so that the files one test used don't
    // come back when the next one starts its page.
    void SetUp() override { pagetest::PageWorkstation::current().writeSettings(); }
    void TearDown() override { pagetest::PageWorkstation::current().writeSettings(); }
};

TEST_F(InitPageInputs, FilesComeThroughTheirDialogsAndStayInTheMenus)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    // The table expects certificates to be added again and the other two kinds not. The page
    // starts with 1 root and 2 CA certificates, so two additions give 1 + 2 = 3 and 2 + 2 = 4
    // rows, while the CRL and the firmware image stay at 1 row each.
    const struct {
        const char *button;
        QString file;
        const char *view;
        int rows;  // after the file was added twice
    } cases[] = {
        {"addRootCertBtn", uitest::validationFixturePath("root.pem"), "rootCertTableView", 3},
        {"addCaCertBtn", uitest::validationFixturePath("ca.pem"), "caCertTableView", 4},
        {"chooseCrlBtn", uitest::validationFixturePath("root_empty.pem"), "crlTableView", 1},
        {"chooseFirmwareBtn", pagetest::firmwareImageFile("one.bin"), "firmwareTableView", 1},
    };
    for (const auto &c : cases) {
        chooseThroughDialog(page, c.button, c.file);
        // A pass holds the certificate and CRL buttons disabled, so it has to be over before the
        // same button is used again.
        ASSERT_TRUE(started.waitForChecks());
        chooseThroughDialog(page, c.button, c.file);
        ASSERT_TRUE(started.waitForChecks());
        // The tables decide about a second copy; the menu lists the file once.
        EXPECT_EQ(rowsOf(page, c.view), c.rows) << c.button;
        EXPECT_EQ(menuItems(widget<QPushButton>(page, c.button)), QStringList{c.file}) << c.button;
    }
    EXPECT_EQ(pagetest::columnTexts(widget<QTableView>(page, "crlTableView"), CrlTableModel::FileColumn),
              QStringList{uitest::validationFixturePath("root_empty.pem")});
}

TEST_F(InitPageInputs, TheDialogsListTheFilesOfTheirKind)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    // A folder of its own, so that no other file can change the counts.
    vltest::TempDir folder;
    // One file per extension. The content doesn't matter, as no file is opened here. None of the
    // expected counts comes near eight, so a dialog that lists everything fails.
    for (const char *name : {"a.cer", "b.crt", "c.pem", "d.crl", "e.bin", "f.cms", "g.p7s", "h.txt"})
        vltest::writeFile(folder.file(name), "x");
    const QString path = QString::fromStdString(folder.path());
    EXPECT_EQ(filesListed(page, "addRootCertBtn", path), 3);
    EXPECT_EQ(filesListed(page, "addCaCertBtn", path), 3);
    EXPECT_EQ(filesListed(page, "chooseCrlBtn", path), 1);
    EXPECT_EQ(filesListed(page, "chooseFirmwareBtn", path), 1);
    EXPECT_EQ(filesListed(page, "openBsCmsBtn", path), 2) << "the list files, the first filter";
}

TEST_F(InitPageInputs, ARefusedFileShowsItsBoxAndLogsTheReason)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    // The file for the CA case is a pipe: it must be turned down as not being a regular file,
    // before a read could block.
    const QString pipe = fifo("pipe.pem");
    // The log lines are compared by their beginning, and three cases fix only the heading. The
    // firmware case fixes the number too: its file is 400 bytes of \x01, and two such bytes read
    // as one number give 0x0101, which is 1 * 256 + 1 = 257.
    const struct {
        const char *button;
        QString file;
        QString box;
        QString logLine;
    } cases[] = {
        {"addRootCertBtn", workFile("bad.pem"),
         "Не удалось открыть сертификат, возможно сертификат повреждён, или он не ГОСТовый",
         "[Ошибка открытия сертификата:] "},
        {"addCaCertBtn", pipe, "Не удалось прочитать файл сертификата",
         "[Ошибка открытия сертификата:] Не является обычным файлом: " + pipe},
        {"chooseCrlBtn", workFile("bad.crl"), "Не удалось прочитать CRL-файл", "[Ошибка чтения CRL:] "},
        {"chooseFirmwareBtn", workFile("bad.bin", std::string(400, '\x01')), "Не удалось прочитать файл прошивки",
         "[Ошибка чтения файла прошивки:] Неизвестая версия формата: 257"},
        {"openBsCmsBtn", workFile("bad.cms"), "Не удалось распознать файл конфигурации бизнес-систем",
         "[Ошибка чтения списка бизнес-систем:] "},
    };
    for (const auto &c : cases) {
        guitest::ModalDriver driver;
        QString text;
        // Both dialogs open from the one click below, first the file dialog and then the box, so
        // both answers are queued beforehand.
        driver.chooseFile(c.file).answerMessageBox(QMessageBox::Ok, &text);
        pagetest::click(widget<QPushButton>(page, c.button));
        ASSERT_TRUE(driver.waitDone()) << c.button << ": " << driver.report();
        EXPECT_EQ(text, c.box) << c.button;
        EXPECT_TRUE(lastLogLine().startsWith(c.logLine)) << lastLogLine().toStdString();
        EXPECT_TRUE(menuItems(widget<QPushButton>(page, c.button)).isEmpty()) << "not a recently used file";
    }
    // Still the two certificates from the start: the refused file left no row behind.
    EXPECT_EQ(rowsOf(page, "caCertTableView"), 2);
}

TEST_F(InitPageInputs, NeverAFifthFirmwareImage)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    auto *choose = widget<QPushButton>(page, "chooseFirmwareBtn");
    for (int i = 1; i <= 4; ++i) {
        vltokentest::FirmwareImageSpec spec;
        // Each image gets its own time stamp, from 1700000001 to 1700000004. The page adds no
        // second row for the same image, so equal ones might never reach the limit.
        spec.timestamp = 1700000000 + i;
        // Checked before each addition: with three images in the table the button must still be
        // enabled, and it goes off only after the fourth.
        EXPECT_TRUE(choose->isEnabled()) << i;
        chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("image" + std::to_string(i) + ".bin", spec));
    }
    EXPECT_EQ(rowsOf(page, "firmwareTableView"), 4);
    EXPECT_FALSE(choose->isEnabled());
    // Locked and unlocked: the limit holds.
    flip(widget<Switcher>(page, "uiLocker"));
    flip(widget<Switcher>(page, "uiLocker"));
    // Unlocking gives back the states the lock remembered, and with four images the remembered
    // state has to be the disabled one.
    EXPECT_FALSE(choose->isEnabled());
    // Taking one row out brings the table from four to three, and the button must come back
    // without another step.
    pagetest::clickRemoveButton(widget<QTableView>(page, "firmwareTableView"), 0, FirmawareTableModel::RemoveColumn);
    EXPECT_EQ(rowsOf(page, "firmwareTableView"), 3);
    EXPECT_TRUE(choose->isEnabled());

    // The menu of recently used images stops at four too.
    chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("image1.bin"));
    // Three rows and this one make four again, so the limit closes the button a second time.
    EXPECT_FALSE(choose->isEnabled());
    EXPECT_EQ(menuItems(choose).size(), 4);
}

TEST_F(InitPageInputs, TheLastFilesComeBackAtStartUp)
{
    QStringList images;
    // Five different images, one more than the table takes, to see where the restoring stops.
    for (int i = 1; i <= 5; ++i) {
        vltokentest::FirmwareImageSpec spec;
        spec.timestamp = 1800000000 + i;
        images << pagetest::firmwareImageFile("restored" + std::to_string(i) + ".bin", spec);
    }
    const QString crl = uitest::validationFixturePath("root_empty.pem");
    // The pipe stands in the settings next to a readable CRL, so the refusal of one entry must not
    // cost the other.
    const QString pipe = fifo("pipe.crl");
    const QString list = vltest::bsListPath("two_rows", vltest::BsListForm::Pem);
    const QString root = uitest::validationFixturePath("root.pem");
    // Written before the page is built, because it restores its files while starting. Lists are
    // joined with ", ", and the fifth image is among them.
    pagetest::PageWorkstation::current().writeSettings(
        "[General]\nLastTimeUsedFirmwaresForInit=" + images.join(", ").toStdString() +
        "\nLastTimeUsedCrls=" + (crl + ", " + pipe).toStdString() +
        "\nLastTimeUsedBusinessSystemFileName=" + list.toStdString() + "\nRecentlyUsedRootCerts=" + root.toStdString() +
        "\n");

    // The FIFO is refused at once instead of blocking start-up on its read.
    guitest::ModalDriver driver;
    QString text;
    // Queued before the page exists, because the box about the pipe appears while the page is
    // being started and has to be answered for the start to go on.
    driver.answerMessageBox(QMessageBox::Ok, &text);
    pagetest::PageUnderTest started;
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(text, "Не удалось прочитать CRL-файл");
    InitTokensView &page = started.page();

    // The first four in the order of the settings must be there; restored5.bin is the one left
    // out.
    EXPECT_EQ(pagetest::columnTexts(widget<QTableView>(page, "firmwareTableView"), FirmawareTableModel::FileColumn),
              images.mid(0, 4))
        << "four images at most";
    // Only the readable CRL has a row, and the pipe before which the box appeared has none.
    EXPECT_EQ(pagetest::columnTexts(widget<QTableView>(page, "crlTableView"), CrlTableModel::FileColumn),
              QStringList{crl});
    EXPECT_EQ(pagetest::columnTexts(widget<QTableView>(page, "bsTableView"), BsTableModel::NameColumn),
              QStringList({"A", "Б"}));

    // A recently used root from the menu.
    flip(widget<Switcher>(page, "uiLocker"));
    // The page is unlocked here, so it is the limit of four restored images that keeps the button
    // disabled.
    EXPECT_FALSE(widget<QPushButton>(page, "chooseFirmwareBtn")->isEnabled()) << "four images";
    guitest::ModalDriver menu;
    QStringList items;
    // Queued before openMenu(), so that the choice is ready when the menu shows. The items are
    // collected on the way and compared below.
    menu.pickMenuItem(root, &items);
    pagetest::openMenu(widget<SplitButton>(page, "addRootCertBtn"));
    ASSERT_TRUE(menu.waitDone()) << menu.report();
    EXPECT_EQ(items, QStringList{root});
    ASSERT_TRUE(started.waitForChecks());
    // The root from the menu is appended after the workstation's own, and the pass started by it
    // has checked both.
    EXPECT_EQ(pagetest::certStatuses(page, "rootCertTableView"),
              QStringList({"Token Test Root=0", "Корневой УЦ Проверки=0"}));
}

TEST_F(InitPageInputs, ANewListReplacesTheOldOneEvenWhenItBreaksOff)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    auto *view = widget<QTableView>(page, "bsTableView");
    // The first list shares no name with the second, so a row left over from it would show in the
    // comparison at the end.
    chooseThroughDialog(page, "openBsCmsBtn", vltest::bsListPath("cyrillic", vltest::BsListForm::Pem));
    EXPECT_EQ(pagetest::columnTexts(view, BsTableModel::NameColumn),
              QStringList({"Система «Ёлка» №1", "Касса — тонкий клиент"}));
    EXPECT_TRUE(widget<QPushButton>(page, "saveBsToCmsBtn")->isEnabled()) << "rows and the administrator token";

    guitest::ModalDriver driver;
    QString text;
    // The file opens through the dialog like a good one, and the box comes only when the reading
    // meets the bad line.
    driver.chooseFile(vltest::bsListPath("bad_third_line", vltest::BsListForm::Pem))
        .answerMessageBox(QMessageBox::Ok, &text);
    pagetest::click(widget<QPushButton>(page, "openBsCmsBtn"));
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(text, "Не удалось распознать файл конфигурации бизнес-систем");
    EXPECT_EQ(pagetest::columnTexts(view, BsTableModel::NameColumn), QStringList({"A", "Б"}))
        << "the rows read before the bad line, none of the previous list";
}

// Follows a list from an empty table to a signed file: a row is added and typed in, a save with
// gaps is turned back, the gaps are filled, and the saved file is checked by openssl and iconv.
TEST_F(InitPageInputs, AListTypedInIsSavedSignedByTheAdministratorToken)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    auto *view = widget<QTableView>(page, "bsTableView");
    auto *save = widget<QPushButton>(page, "saveBsToCmsBtn");
    // The administrator token is plugged in but there is no row yet. One added row, even an empty
    // one, is enough to enable the button below.
    EXPECT_FALSE(save->isEnabled());
    pagetest::click(widget<QPushButton>(page, "addBs"));
    EXPECT_TRUE(save->isEnabled());
    // The new row's name cell is open for typing, with the database's names
    // offered.
    QLineEdit *editor = pagetest::openEditor(view);
    ASSERT_NE(editor, nullptr);
    // Asserted, because the next line reads through the completer.
    ASSERT_NE(editor->completer(), nullptr);
    EXPECT_EQ(editor->completer()->model()->rowCount(), 2);
    pagetest::typeText(editor, "Касса");
    // An open completion list takes the keys first, so it is put away before Return is meant to
    // finish the cell.
    pagetest::dismissCompletion(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits in a queued call.
    ASSERT_TRUE(guitest::waitUntil([&] { return pagetest::openEditor(view) == nullptr; }));
    EXPECT_EQ(view->model()->index(0, BsTableModel::NameColumn).data().toString(), "Касса");

    // Saving with fields missing points at the first gap.
    pagetest::click(save);
    EXPECT_EQ(widget<QLabel>(page, "saveReadiness")->text(),
              "Не все поля бизнес-систем заполнены. Необходимо их заполнить");
    // The name is filled, so the first gap is the address column of row 0, and the page moves
    // there and opens its editor.
    EXPECT_EQ(view->currentIndex(), view->model()->index(0, BsTableModel::InternetAddressColumn));
    ASSERT_NE(pagetest::openEditor(view), nullptr) << "its editor is open";
    // The editor the page opened is closed first, so that typeIntoCell() starts from a table
    // without an open editor.
    pagetest::closeEditor(view);
    pagetest::typeIntoCell(view, view->model()->index(0, BsTableModel::InternetAddressColumn), "касса.рф");
    pagetest::typeIntoCell(view, view->model()->index(0, BsTableModel::TlsServerColumn), "tls.касса.рф:443");

    const QString path = QString::fromStdString(pagetest::PageWorkstation::current().files().file("saved.cms"));
    guitest::ModalDriver driver;
    // The order of the save: the PIN of the administrator token first, then the path of the new
    // file.
    driver.enterText("PinDialog", "pin", pagetest::kAdminUserPin, "ok").chooseFile(path);
    pagetest::click(save);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(widget<QLabel>(page, "saveReadiness")->text(), "");
    // The label goes away by itself, and the QPointer turns null when it does, which the lines
    // below rely on.
    QPointer<QLabel> result = page.findChild<QLabel *>("saveResultLabel");
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result->text(), "СОХРАНЕНО");
    // The word rests in the button's row for a second before it fades out
    // and goes; a loaded machine can miss that second.
    ASSERT_TRUE(guitest::waitUntil([&] { return !result || result->geometry().top() == save->geometry().top(); }));
    // The wait above also ends when the label is already gone; there is nothing left to picture
    // then, and the test goes on.
    if (result)
        pagetest::screenshot(page, "saved");
    // The saved file counts as recently used and is offered by the open button, although it was
    // never opened through it.
    EXPECT_EQ(menuItems(widget<QPushButton>(page, "openBsCmsBtn")), QStringList{path});

    // openssl with Debian's engine verifies it; iconv reads the rows typed in.
    const vltest::TempDir &files = pagetest::PageWorkstation::current().files();
    // The administrator's certificate goes in through -certfile, where openssl looks for the
    // signer. The root and the CA, joined into one PEM file for -CAfile, are what that certificate
    // must chain to.
    vltest::writeFile(files.file("signer.pem"), pagetest::PageWorkstation::current().adminCertificate().toStdString());
    vltest::writeFile(files.file("trusted.pem"), vltest::readFile(vltokentest::tokenFixturePath("root.pem")) +
                                                     vltest::readFile(vltokentest::tokenFixturePath("ca.pem")));
    const vltest::ProcessResult verified =
        vltokentest::peerOpenssl({"cms", "-verify", "-binary", "-inform", "PEM", "-in", path.toStdString(), "-certfile",
                                  files.file("signer.pem"), "-CAfile", files.file("trusted.pem")});
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    vltest::ProcessOptions input;
    // openssl writes the verified content to its output, so iconv gets exactly the bytes that were
    // signed.
    input.input = verified.out;
    const vltest::ProcessResult text = vltest::runProcess({"iconv", "-f", "CP1251", "-t", "UTF-8"}, input);
    // The typed values stand in the order name, address, TLS server, separated by semicolons. The
    // file is in CP1251 with CRLF line ends, and the comparison covers the heading line and both
    // line ends.
    EXPECT_EQ(text.out, "ICMSC\r\nКасса;касса.рф;tls.касса.рф:443;1;\r\n");
    // The answer ends with its label removed; after that the save button must be usable again.
    ASSERT_TRUE(guitest::waitUntil([&] { return page.findChild<QLabel *>("saveResultLabel") == nullptr; }));
    EXPECT_TRUE(save->isEnabled());
}

// Locked while the save's answer shows: its end leaves the save button
// disabled on the locked page, and unlocking brings it back.
TEST_F(InitPageInputs, LockingDuringTheSaveAnswerKeepsTheSaveButtonLocked)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    auto *locker = widget<Switcher>(page, "uiLocker");
    flip(locker);
    // A list with rows, together with the administrator token, enables the save button, which the
    // test needs before it can save at all.
    chooseThroughDialog(page, "openBsCmsBtn", vltest::bsListPath("two_rows", vltest::BsListForm::Pem));
    auto *save = widget<QPushButton>(page, "saveBsToCmsBtn");
    ASSERT_TRUE(save->isEnabled());

    const QString path = QString::fromStdString(pagetest::PageWorkstation::current().files().file("locked.cms"));
    guitest::ModalDriver driver;
    driver.enterText("PinDialog", "pin", pagetest::kAdminUserPin, "ok").chooseFile(path);
    pagetest::click(save);
    // The answer has just begun.
    QPointer<QLabel> result = page.findChild<QLabel *>("saveResultLabel");
    ASSERT_FALSE(result.isNull());
    // The lock falls between the save and the end of its answer, so two things act on the same
    // button: the lock that holds it and the answer that wants to give it back.
    flip(locker);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // Waits for the answer to end, because only then could the button be wrongly enabled on the
    // locked page.
    ASSERT_TRUE(guitest::waitUntil([&] { return result.isNull(); }, 5000));
    EXPECT_FALSE(save->isEnabled()) << "enabled on a locked page";
    flip(locker);
    // The lock must give the button back as enabled, although it was closed while the answer was
    // still showing.
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(InitPageInputs, TheAdministratorTokenComesAndGoes)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "openBsCmsBtn", vltest::bsListPath("two_rows", vltest::BsListForm::Pem));
    auto *save = widget<QPushButton>(page, "saveBsToCmsBtn");
    auto *readiness = widget<QLabel>(page, "saveReadiness");
    EXPECT_TRUE(save->isEnabled());

    pagetest::PageWorkstation::current().unplugAdminToken();
    // The unplugging is noticed with a delay, so the button is polled instead of read at once.
    ASSERT_TRUE(guitest::waitUntil([&] { return !save->isEnabled(); }));
    EXPECT_EQ(readiness->text(), "Для сохранения подключите токен Администратора");
    ASSERT_TRUE(started.waitForChecks());
    // The token's own certificate leaves the CA table with it, which takes the table from two rows
    // to one. Plugged in again, it must return to first place.
    EXPECT_EQ(pagetest::certStatuses(page, "caCertTableView"), QStringList({"Token Test CA=0"}));

    pagetest::PageWorkstation::current().plugAdminToken();
    ASSERT_TRUE(guitest::waitUntil([&] { return save->isEnabled(); }));
    EXPECT_EQ(readiness->text(), "");
    ASSERT_TRUE(started.waitForChecks());
    EXPECT_EQ(pagetest::certStatuses(page, "caCertTableView"),
              QStringList({"АРМ подготовки токенов=0", "Token Test CA=0"}));

    // Locked with the button enabled, the token taken out, unlocked: the
    // button comes back as remembered, and a save does nothing visible.
    flip(widget<Switcher>(page, "uiLocker"));
    pagetest::PageWorkstation::current().unplugAdminToken();
    ASSERT_TRUE(guitest::waitUntil([&] { return readiness->text() != ""; }));
    // The missing token changes the CA table and so starts a pass; it is waited out before the
    // page is unlocked, so that the button's state isn't read in the middle of it.
    ASSERT_TRUE(started.waitForChecks());
    flip(widget<Switcher>(page, "uiLocker"));
    ASSERT_TRUE(save->isEnabled());
    // A driver without steps: nothing is queued to answer a dialog, because the save is expected
    // to open none.
    guitest::ModalDriver nothing;
    nothing.setGraceMs(200);
    pagetest::click(save);
    EXPECT_TRUE(nothing.waitDone(500)) << nothing.report();
    // The log line is the only trace of the refused save.
    EXPECT_EQ(lastLogLine(), "Отсутствует токен администратора");
    // The workstation is shared by the tests, and TearDown rewrites only the settings, so the
    // token has to be put back here.
    pagetest::PageWorkstation::current().plugAdminToken();
}

}  // namespace
