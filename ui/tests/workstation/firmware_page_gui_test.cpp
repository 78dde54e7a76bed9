// The firmware-update page on a workstation of this program's own: the
// image table and its limit, the recently used images, the images of the
// last update restored at start-up, and updates of simulated tokens with
// the results the operator sees.
#include "services/action_log.h"
#include "services/settings.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "testing/gui/wait.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "ui/firmware_table_model.h"
#include "ui/firmware_update_view.h"
#include "ui/split_button.h"
#include "ui/style_sheet.h"
#include "ui/tests/table_setup.h"
#include "ui/tests/workstation/page_support.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

vlworkstationtest::Workstation *const workstation = pagesupport::installPageWorkstation();

const QString kArea = QStringLiteral("workstation");
// Expected alike for a file that is missing and for one that is no firmware image.
const QString kUnreadable = QStringLiteral("Не удалось прочитать файл прошивки");

// Each test gets a new page and an empty image folder, but Settings, ActionLog and the workstation
// are shared by the whole program. Tests therefore compare what was added rather than absolute
// contents.
class FirmwarePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = std::make_unique<FirmwareUpdateView>();
        page->setStyleSheet(readStyleSheet(":/css/styles.css"));
        disabling = std::make_unique<QSignalSpy>(page.get(), &FirmwareUpdateView::disableMainWnd);
        processing = std::make_unique<QSignalSpy>(page.get(), &FirmwareUpdateView::processing);
        starts = std::make_unique<QSignalSpy>(page.get(), &FirmwareUpdateView::startFirmwareUpdate);
        ASSERT_TRUE(guitest::showActive(page.get()));
    }
    void TearDown() override { page.reset(); }

    // A signed image file of its own (a distinct time stamp per name).
    QString image(const std::string &name)
    {
        vltokentest::FirmwareImageSpec spec;
        // The hash picks a stamp from 1700000000 to 1700099999. Within one run the same name gives
        // the same stamp, so asking twice for one name describes the same image.
        spec.timestamp = 1700000000 + std::hash<std::string>()(name) % 100000;
        const QByteArray bytes = vltokentest::makeSignedFirmwareImage(spec);
        // The conversion goes by length, so zero bytes inside the image reach the file.
        vltest::writeFile(files.file(name), bytes.toStdString());
        return QString::fromStdString(files.file(name));
    }
    int rows() { return page->tableModel()->rowCount(); }
    QPushButton *button(const char *name) { return page->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QLabel *status() { return page->findChild<QLabel *>("firmwareUpdateStatus"); }
    void removeRow(int row)
    {
        // Clicks where the remove button is drawn in the cell, in the viewport's coordinates, as
        // an operator would. The row must exist; those below it move up by one afterwards.
        auto *view = page->findChild<QTableView *>("firmwareTableView");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          uitest::removeButtonCentre(view, view->model()->index(row, FirmawareTableModel::RemoveColumn)));
    }
    // The last update's images as settings.ini keeps them.
    QStringList savedLastImages()
    {
        // Saved first and then read through a separate QSettings on the same file name, so the
        // check covers the stored key and not a member of Settings.
        Settings::instance().saveSettings();
        return QSettings(Settings::instance().fileName(), QSettings::IniFormat)
            .value("LastTimeUsedFirmwaresForUpdate")
            .toStringList();
    }

    vltest::TempDir files;
    std::unique_ptr<FirmwareUpdateView> page;
    std::unique_ptr<QSignalSpy> disabling, processing, starts;
};

TEST_F(FirmwarePage, FourImagesAtMostAndRemovingOneFreesTheButton)
{
    // The button is checked before each addition, with 0, 1, 2 and 3 rows, and must be disabled
    // only once the fourth is in.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(button("chooseFirmwareBtn")->isEnabled()) << i;
        page->addFirmwareFile(image("limit" + std::to_string(i) + ".bin"));
    }
    EXPECT_EQ(rows(), 4);
    EXPECT_FALSE(button("chooseFirmwareBtn")->isEnabled());
    guitest::saveScreenshot(page.get(), kArea, "firmware-page-four-images");
    removeRow(2);
    EXPECT_EQ(rows(), 3);
    EXPECT_TRUE(button("chooseFirmwareBtn")->isEnabled());
}

TEST_F(FirmwarePage, AnImageAlreadyChosenAddsNoRowAndLeavesTheRecentListInItsOrder)
{
    const QString first = image("recent-first.bin");
    const QString second = image("recent-second.bin");
    // Listens to the shared settings object; the second argument of the signal is the list of
    // paths.
    QSignalSpy recent(&Settings::instance(), &Settings::recentlyUsedFiles);
    page->addFirmwareFile(first);
    page->addFirmwareFile(second);
    ASSERT_EQ(recent.count(), 2);
    page->addFirmwareFile(first);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(recent.count(), 2);  // a listed path keeps its place
    // Earlier tests may have left paths in the shared list, so only its last two entries are
    // compared.
    const QStringList listed = recent.last().at(1).toStringList();
    ASSERT_GE(listed.size(), 2);
    EXPECT_EQ(listed.mid(listed.size() - 2), QStringList({first, second}));

    // The button's menu lists them, oldest first; picking one adds it again.
    removeRow(0);
    // Row 0 again, because the second image moved up when the first was removed.
    removeRow(0);
    auto *choose = page->findChild<SplitButton *>("chooseFirmwareBtn");
    ASSERT_NE(choose->menu(), nullptr);
    QStringList items;
    guitest::ModalDriver driver;
    // Queued before the key press, since the open menu keeps keyClick() from returning. It also
    // collects the item texts for the order check below.
    driver.pickMenuItem(first, &items);
    choose->setFocus();
    QTest::keyClick(choose, Qt::Key_Down);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(items.mid(items.size() - 2), QStringList({first, second}));
    EXPECT_EQ(page->tableModel()->paths(), QStringList{first});
}

TEST_F(FirmwarePage, TheLastImagesComeBackAndEachUnreadableOneIsReportedOnce)
{
    const QString good = image("restored.bin");
    vltest::writeFile(files.file("garbage.bin"), "not a firmware image");
    const QString missing = QString::fromStdString(files.file("gone.bin"));
    // The log outlives each test, so its length now marks where this test's lines begin.
    const int linesBefore = ActionLog::instance().lines().size();
    guitest::ModalDriver driver;
    QString firstBox, secondBox;
    driver.answerMessageBox(QMessageBox::Ok, &firstBox).answerMessageBox(QMessageBox::Ok, &secondBox);
    // Sends the signal by hand in place of a program start. The good image stands between the
    // missing and the garbage one, which shows that a failure neither stops the files after it nor
    // drops those already added.
    emit Settings::instance().lastFirmwaresForUpdate(
        {missing, good, QString::fromStdString(files.file("garbage.bin"))});
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(firstBox, kUnreadable);
    EXPECT_EQ(secondBox, kUnreadable);
    EXPECT_EQ(page->tableModel()->paths(), QStringList{good});
    int logged = 0;
    for (const QString &line : ActionLog::instance().lines().mid(linesBefore))
        logged += line.contains("[Ошибка чтения файла прошивки:] ");
    EXPECT_EQ(logged, 2);
}

// The images of the last update come back four at most, as many as can be
// chosen.
TEST_F(FirmwarePage, AtMostFourImagesComeBack)
{
    QStringList last;
    for (int i = 0; i < 5; ++i)
        last << image("last" + std::to_string(i) + ".bin");
    emit Settings::instance().lastFirmwaresForUpdate(last);
    // Of five paths the first four are kept in their order and the fifth is left out.
    EXPECT_EQ(page->tableModel()->paths(), last.mid(0, 4));
    EXPECT_FALSE(button("chooseFirmwareBtn")->isEnabled());
}

// An '&' in a recently used path is shown as it is and the item opens that
// very path.
TEST_F(FirmwarePage, ARecentPathWithAnAmpersandIsListedAndOpenedAsItIs)
{
    // In a Qt menu text a single '&' marks the shortcut letter and is not drawn, so an unescaped
    // R&D.bin would show as RD.bin.
    const QString path = image("R&D.bin");
    page->addFirmwareFile(path);
    removeRow(0);
    auto *choose = page->findChild<SplitButton *>("chooseFirmwareBtn");
    ASSERT_NE(choose->menu(), nullptr);
    guitest::ModalDriver driver;
    driver.pickMenuItem(path);
    choose->setFocus();
    QTest::keyClick(choose, Qt::Key_Down);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // The path has to come back with its one '&', not with whatever escaping the menu text needed.
    EXPECT_EQ(page->tableModel()->paths(), QStringList{path});
}

TEST_F(FirmwarePage, StartingWithoutAnImageOnlyTellsTheOperator)
{
    guitest::ModalDriver driver;
    QString shown;
    driver.answerMessageBox(QMessageBox::Ok, &shown);
    QTest::mouseClick(button("startFirmwareUpdateBtn"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(shown, "Необходимо выбрать хотя бы одну прошивку");
    EXPECT_EQ(status()->text(), "Ошибка обновления");
    EXPECT_EQ(status()->property("result").toString(), "false");
    EXPECT_EQ(starts->count(), 0);
    // Only the releasing false is sent on both signals: no run began, so there was no true before
    // it.
    EXPECT_EQ(pagesupport::flags(*disabling), std::vector<bool>{false});
    EXPECT_EQ(pagesupport::flags(*processing), std::vector<bool>{false});
}

TEST_F(FirmwarePage, UpdatesTheTokensAndRemembersTheImagesOfASuccessOnly)
{
    // Tokens left by other tests would take part in the update and add lines to the summary.
    workstation->unplugTokens();
    const QString one = workstation->createUserToken("0B0F0001");
    const QString two = workstation->createUserToken("0B0F0002");
    const QString first = image("update-first.bin");
    const QString second = image("update-second.bin");
    page->addFirmwareFile(first);
    page->addFirmwareFile(second);

    guitest::ModalDriver driver;
    QString summary;
    // A step of its own instead of answerMessageBox(), because the box's text format and a
    // screenshot are wanted before it is closed.
    driver.step(
        "the result", [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
        [](QWidget *w) { return w->isVisible(); },
        [&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            summary = box->text();
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            guitest::saveScreenshot(box, kArea, "firmware-result-box");
            box->button(QMessageBox::Ok)->click();
            return QString();
        });
    QTest::mouseClick(button("startFirmwareUpdateBtn"), Qt::LeftButton);
    // The click starts the update and the box appears only when it has ended, so the time-out has
    // to cover both tokens.
    ASSERT_TRUE(driver.waitDone(60000)) << driver.report();
    // One line for each token in the order they were created, each ending in a line break, the
    // last one too.
    EXPECT_EQ(summary, QStringLiteral("Токен %1: Токен успешно обновлён. Переподключите токен вручную\n"
                                      "Токен %2: Токен успешно обновлён. Переподключите токен вручную\n")
                           .arg(one, two));
    EXPECT_EQ(status()->text(), "Обновление успешно установлено");
    EXPECT_EQ(status()->property("result").toString(), "true");
    EXPECT_EQ(starts->count(), 1);
    EXPECT_EQ(pagesupport::flags(*disabling), (std::vector<bool>{true, false}));
    EXPECT_EQ(pagesupport::flags(*processing), (std::vector<bool>{true, false}));
    guitest::saveScreenshot(page.get(), kArea, "firmware-page-updated");
    EXPECT_EQ(savedLastImages(), QStringList({first, second}));

    // A token that cannot check the images fails the run: nothing is stored.
    workstation->unplugTokens();
    // The last character becomes '1' if it was '0' and '0' otherwise, so the key keeps its length
    // and is sure to differ from the one that matches the images.
    std::string otherKey = vltokentest::firmwareVerificationKey();
    otherKey.back() = otherKey.back() == '0' ? '1' : '0';
    const QString refusing = workstation->createUserToken("0B0F0003", {"--verification-key", otherKey});
    // Leaves only the second image for the failing run. Had that run stored its list, the file
    // would hold one path, and the check at the end could tell it from the two stored by the
    // success.
    removeRow(0);
    QString failure;
    driver.answerMessageBox(QMessageBox::Ok, &failure);
    QTest::mouseClick(button("startFirmwareUpdateBtn"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitDone(60000)) << driver.report();
    EXPECT_EQ(failure, QStringLiteral("Токен %1: Не удаётся проверить подпись образа ПО\n").arg(refusing));
    EXPECT_EQ(status()->text(), "Ошибка обновления");
    EXPECT_EQ(status()->property("result").toString(), "false");
    guitest::saveScreenshot(page.get(), kArea, "firmware-page-failed");
    // Unchanged since the successful run, although the table now holds the second image alone.
    EXPECT_EQ(savedLastImages(), QStringList({first, second}));
    // Keeps the refusing token out of tests that run later on the same workstation.
    workstation->unplugTokens();
}

}  // namespace
