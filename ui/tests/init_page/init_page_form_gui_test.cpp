// The initialisation page as the program builds it: its start state, the
// lock and mode switches, the profile buttons and the printer.
#include "services/settings.h"
#include "testing/cups/private_cupsd.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/wait.h"
#include "ui/highlight_hover_row_table_view.h"
#include "ui/init_tokens_view.h"
#include "ui/split_button.h"
#include "ui/switcher.h"
#include "ui/tests/init_page/page_driver.h"
#include "ui/tests/init_page/page_workstation.h"
#include "ui/tests/validation_fixtures.h"
#include "ui/validation_runner.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using pagetest::flip;
using pagetest::widget;

namespace {

// Called for its effect while the globals are built; the pages in the tests below are started on
// this workstation.
const auto *const kWorkstation = pagetest::installPageWorkstation();

// The two switchers and the start button are not in this list and are looked at separately. The
// order here is the order of the strings in lockedControlStates(), so two snapshots can be
// compared element by element.
const char *const kLockedControls[] = {"addBs",        "addCaCertBtn", "addRootCertBtn", "chooseCrlBtn",
                                       "chooseFirmwareBtn", "fivePinsBtn", "fourPinsBtn", "onePinBtn",
                                       "openBsCmsBtn", "saveBsToCmsBtn", "threePinsBtn", "twoPinsBtn"};
const char *const kViews[] = {"bsTableView", "caCertTableView", "rootCertTableView", "crlTableView",
                              "firmwareTableView"};

// name=enabled for the twelve controls a lock holds.
QStringList lockedControlStates(QWidget &page)
{
    QStringList states;
    // The bool is written as a number, which gives strings such as "addBs=0" for a disabled
    // control and "addBs=1" for an enabled one. The tests below match on these endings.
    for (const char *name : kLockedControls)
        states << QString("%1=%2").arg(name).arg(widget<QWidget>(page, name)->isEnabled());
    return states;
}

// Tells whether the section has reached its end state, for polling with waitUntil(). Open takes
// both a limit above 0 and a height equal to it: with a limit of 200 and a height of 120 it is
// still on its way. Closed needs only a limit of 0.
bool sectionSettled(QWidget &page, bool open)
{
    auto *section = widget<QScrollArea>(page, "fullInitSection");
    return open ? section->maximumHeight() > 0 && section->height() == section->maximumHeight()
                : section->maximumHeight() == 0;
}

TEST(InitPageForm, StartsInFullModeAndLocked)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    EXPECT_EQ(page.windowTitle(), QCoreApplication::applicationName());
    // A checked locker means a locked page, so flip() on it unlocks a freshly started page.
    EXPECT_TRUE(widget<Switcher>(page, "uiLocker")->isChecked());
    auto *mode = widget<Switcher>(page, "fullInitModeSwitcher");
    EXPECT_TRUE(mode->isChecked());
    // The mode switch shows full mode but can't be moved until the page is unlocked, so a test
    // that wants partial mode flips the locker first.
    EXPECT_FALSE(mode->isEnabled()) << "locked";
    for (const QString &state : lockedControlStates(page))
        EXPECT_TRUE(state.endsWith("=0")) << state.toStdString();
    for (const char *name : kViews)
        EXPECT_TRUE(widget<HighlightHoverRowTableView>(page, name)->isReadOnly()) << name;
    for (const char *name : {"bsTableView", "caCertTableView", "rootCertTableView"})
        EXPECT_FALSE(widget<QTableView>(page, name)->horizontalHeader()->isEnabled()) << name;

    EXPECT_EQ(widget<QLabel>(page, "initMode")->text(), "Выбрана полная инициализация");
    // The property is compared as text, so "false" here and "true" in partial mode are the two
    // values to expect.
    EXPECT_EQ(widget<QLabel>(page, "fullInitDescription")->property("inactive").toString(), "false");
    auto *status = widget<QLabel>(page, "tokenInitStatus");
    EXPECT_EQ(status->text(), "");
    // The empty status already carries the result "true", so the page starts without the mark of a
    // failed run.
    EXPECT_EQ(status->property("result").toString(), "true");
    EXPECT_EQ(widget<QLabel>(page, "currentPrinter")->text(), pagetest::kPrinterName);
    EXPECT_TRUE(widget<QRadioButton>(page, "fivePinsBtn")->isChecked());

    // From the database, and the administrator token's own certificate
    // first; every check passed.
    EXPECT_EQ(pagetest::certStatuses(page, "rootCertTableView"), QStringList({"Token Test Root=0"}));
    EXPECT_EQ(pagetest::certStatuses(page, "caCertTableView"),
              QStringList({"АРМ подготовки токенов=0", "Token Test CA=0"}));
    // The section may still be opening when the page is ready, so the picture waits for its end
    // state.
    ASSERT_TRUE(guitest::waitUntil([&] { return sectionSettled(page, true); }));
    pagetest::screenshot(page, "full-mode");
}

// Takes the control states of the first unlocking as the reference, locks the page twice in a row
// and expects one unlocking to give back exactly that reference.
TEST(InitPageForm, UnlockingGivesBackWhatTheLockRemembered)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    const QStringList unlocked = lockedControlStates(page);
    // Eleven of the twelve must be enabled. The save button is the exception, since the list of
    // business systems has no rows to save yet.
    for (const QString &state : unlocked)
        EXPECT_EQ(state.endsWith("=1"), !state.startsWith("saveBsToCmsBtn")) << state.toStdString();
    EXPECT_TRUE(widget<Switcher>(page, "fullInitModeSwitcher")->isEnabled());
    for (const char *name : kViews)
        EXPECT_FALSE(widget<HighlightHoverRowTableView>(page, name)->isReadOnly()) << name;
    EXPECT_TRUE(widget<QTableView>(page, "caCertTableView")->horizontalHeader()->isEnabled());

    flip(widget<Switcher>(page, "uiLocker"));
    for (const QString &state : lockedControlStates(page))
        EXPECT_TRUE(state.endsWith("=0")) << state.toStdString();
    // Locked once more from outside: the states the first lock remembered stay.
    page.on_uiLocker_clicked(true);
    // The second lock met twelve controls that were already disabled. Had it remembered those
    // states, this unlocking would leave them all at "=0" and the comparison below would fail.
    flip(widget<Switcher>(page, "uiLocker"));
    EXPECT_FALSE(widget<Switcher>(page, "uiLocker")->isChecked());
    EXPECT_EQ(lockedControlStates(page), unlocked);
}

TEST(InitPageForm, PartialModeClosesTheSectionWithoutChecks)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    // The opening has to be over before the mode is flipped, so that the later wait for a closed
    // section watches the closing alone.
    ASSERT_TRUE(guitest::waitUntil([&] { return sectionSettled(page, true); }));
    // The spies are attached before the first flip and count only what happens from here on, not
    // what the page did while starting.
    QSignalSpy minimized(&page, &InitTokensView::minimizeWindowHeight);
    QSignalSpy maximized(&page, &InitTokensView::maximizeWindowHeight);
    QSignalSpy passes(started.checks(), &ValidationRunner::passStarted);
    flip(widget<Switcher>(page, "uiLocker"));
    auto *mode = widget<Switcher>(page, "fullInitModeSwitcher");

    flip(mode);
    EXPECT_FALSE(mode->isChecked());
    EXPECT_EQ(minimized.count(), 1);
    EXPECT_EQ(widget<QLabel>(page, "initMode")->text(), "Выбрана частичная инициализация");
    EXPECT_EQ(widget<QLabel>(page, "fullInitDescription")->property("inactive").toString(), "true");
    ASSERT_TRUE(guitest::waitUntil([&] { return sectionSettled(page, false); }));
    // Checked only after the section has closed, so a pass started anywhere during the closing
    // would be counted.
    EXPECT_EQ(passes.count(), 0) << "closing the section checks nothing";
    pagetest::screenshot(page, "partial-mode");

    // A pass in partial mode (a root added) leaves the CA table unchecked.
    pagetest::chooseThroughDialog(page, "addRootCertBtn", uitest::validationFixturePath("root.pem"));
    ASSERT_TRUE(started.waitForChecks());
    // The number after the name is the status of the check: 0 for a passed one, 4 for the CA rows
    // that a pass in partial mode leaves alone. The roots are checked in the same pass and show 0.
    EXPECT_EQ(pagetest::certStatuses(page, "caCertTableView"),
              QStringList({"АРМ подготовки токенов=4", "Token Test CA=4"}));
    EXPECT_EQ(pagetest::certStatuses(page, "rootCertTableView"),
              QStringList({"Token Test Root=0", "Корневой УЦ Проверки=0"}));

    // Going back to full mode has to start a pass by itself: no file is added here, yet the CA
    // rows must change from 4 to 0.
    flip(mode);
    EXPECT_EQ(maximized.count(), 1);
    ASSERT_TRUE(started.waitForChecks());
    EXPECT_EQ(pagetest::certStatuses(page, "caCertTableView"),
              QStringList({"АРМ подготовки токенов=0", "Token Test CA=0"}))
        << "full mode checks them again";
    ASSERT_TRUE(guitest::waitUntil([&] { return sectionSettled(page, true); }));
}

// A pass on an unlocked page holds back the controls that would change the
// tables or start a run, and gives them back at its end; on a locked page it
// leaves every control as the lock has it.
TEST(InitPageForm, APassHoldsBackItsControlsOnlyOnAnUnlockedPage)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    // The six controls a pass holds back. Three of them, addCaCertBtn, addRootCertBtn and
    // chooseCrlBtn, are also among the twelve that a lock holds.
    const QStringList passControls{"uiLocker",     "startTokenInitBtn", "fullInitModeSwitcher",
                                   "addCaCertBtn", "addRootCertBtn",    "chooseCrlBtn"};
    const auto states = [&page, &passControls] {
        QStringList all = lockedControlStates(page);
        // Adds only the names not listed yet, so the snapshot has 12 + 3 = 15 entries and no
        // control appears twice.
        for (const QString &name : passControls)
            if (!all.contains(name + "=0") && !all.contains(name + "=1"))
                all << QString("%1=%2").arg(name).arg(widget<QWidget>(page, name.toUtf8().constData())->isEnabled());
        return all;
    };
    QStringList atStart;
    QStringList atEnd;
    // The states are taken inside the signal handlers because the hold lasts only as long as the
    // pass; once waitForChecks() has returned, the controls have been given back.
    QObject::connect(started.checks(), &ValidationRunner::passStarted, &page, [&] { atStart = states(); });
    QObject::connect(started.checks(), &ValidationRunner::passFinished, &page, [&] { atEnd = states(); });

    // The administrator page's import (through the main window) changes
    // the CA table: a pass.
    const auto passAfterImport = [&] {
        // Emptied first, so that a pass which didn't start leaves empty lists and fails the
        // comparison instead of matching the states of an earlier pass.
        atStart.clear();
        atEnd.clear();
        page.addAdminCertToCaCerts();
        EXPECT_TRUE(started.waitForChecks());
    };

    // The page is still locked here. The pass must change nothing at its start, at its end or
    // afterwards, so the three comparisons use one snapshot.
    const QStringList locked = states();
    passAfterImport();
    EXPECT_EQ(atStart, locked);
    EXPECT_EQ(atEnd, locked) << "a pass's end enables nothing the lock holds";
    EXPECT_EQ(states(), locked);

    flip(widget<Switcher>(page, "uiLocker"));
    // Waits out a pass that may be running, so that the reference is not taken while controls are
    // held back.
    ASSERT_TRUE(started.waitForChecks());
    const QStringList unlocked = states();
    // Works out the expected states during a pass from the unlocked ones: "chooseCrlBtn=1" becomes
    // "chooseCrlBtn=0", while "addBs=1" stays because it is not one of the six. The pattern is
    // anchored at both ends, so it touches only the exact name, and a control that was disabled
    // anyway stays as it is.
    QStringList held = unlocked;
    for (const QString &name : passControls)
        held.replaceInStrings(QRegularExpression("^" + name + "=1$"), name + "=0");
    passAfterImport();
    EXPECT_EQ(atStart, held);
    // The controls must already be back when passFinished reaches this handler, not just some time
    // later.
    EXPECT_EQ(atEnd, unlocked);
    EXPECT_EQ(states(), unlocked);
}

TEST(InitPageForm, TheProfileCountComesFromTheSettingsAndGoesBack)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    // Counts from 1 to 4 have their own button; 0, 6 and -1 lie outside the range and fall back to
    // five. Each of these comes right after a valid count (4, 2 and 3), so the button for five
    // really has to be chosen again and can't just be left over.
    const struct {
        int count;
        const char *checked;
    } cases[] = {{1, "onePinBtn"}, {4, "fourPinsBtn"}, {0, "fivePinsBtn"}, {2, "twoPinsBtn"},
                 {6, "fivePinsBtn"}, {3, "threePinsBtn"}, {-1, "fivePinsBtn"}};
    for (const auto &c : cases) {
        // The signal is emitted directly while the page is still locked: the count must reach the
        // radio buttons although the operator can't click them.
        emit Settings::instance().profilesCount(c.count);
        EXPECT_TRUE(widget<QRadioButton>(page, c.checked)->isChecked()) << c.count;
    }
    flip(widget<Switcher>(page, "uiLocker"));
    // The last case left five chosen, so the "3" read from the settings file can only come from
    // this click. Without the unlocking above, the disabled button would ignore it.
    QTest::mouseClick(widget<QRadioButton>(page, "threePinsBtn"), Qt::LeftButton);
    Settings::instance().saveSettings();
    EXPECT_EQ(pagetest::settingsValue("ProfileSettings/ProfilesCountByDefault"), "3");
}

// Gives each printer test its own scheduler, which the tests stop and start to take the printers
// away and bring them back.
class InitPagePrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scheduler's default printer, so that the page can fall back to it.
        cupsd.runTool({"lpadmin", "-d", pagetest::kPrinterName});
    }
    vltest::PrivateCupsd cupsd;
};

TEST_F(InitPagePrinter, TheSettingsNameAPrinterOrTheDefaultOne)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    auto *shown = widget<QLabel>(page, "currentPrinter");
    // An empty name and "Несуществующий" can reach the expected text only through the default
    // printer that SetUp named.
    for (const char *name : {"Envelopes", "", "Несуществующий"}) {
        // Cleared before each signal, so that a name the page ignored fails instead of passing on
        // the text of the previous round.
        shown->clear();
        emit Settings::instance().printerName(name);
        EXPECT_EQ(shown->text(), pagetest::kPrinterName) << name;
    }
    // The scheduler is down only while the signal is handled. With neither the named printer nor a
    // default to be found, the label must say that none is chosen, and it keeps saying so after
    // the restart.
    cupsd.stop();
    emit Settings::instance().printerName("Envelopes");
    cupsd.start();
    EXPECT_EQ(shown->text(), "<принтер не выбран>");
}

// Goes through three states in order: a printer chosen in the dialog, the scheduler gone so that
// the choice is dropped, and a start refused for want of a printer. The later steps rely on the
// earlier ones.
TEST_F(InitPagePrinter, ThePrintDialogChoosesAndNoPrinterRefusesTheStart)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    {
        // Each dialog has a driver in a block of its own, so that one driver is gone before the
        // next is set up.
        guitest::ModalDriver driver;
        driver.acceptPrintDialog(pagetest::kPrinterName);
        pagetest::click(widget<QPushButton>(page, "choosePrinterBtn"));
        ASSERT_TRUE(driver.waitDone()) << driver.report();
    }
    EXPECT_EQ(widget<QLabel>(page, "currentPrinter")->text(), pagetest::kPrinterName);

    // The scheduler goes: no printer to choose, and the held one is dropped.
    cupsd.stop();
    // Makes sure that Qt itself no longer sees a printer; otherwise the button would open the
    // print dialog instead of the message box expected next.
    ASSERT_TRUE(QPrinterInfo::availablePrinterNames().isEmpty());
    {
        guitest::ModalDriver driver;
        QString text;
        driver.answerMessageBox(QMessageBox::Ok, &text);
        pagetest::click(widget<QPushButton>(page, "choosePrinterBtn"));
        ASSERT_TRUE(driver.waitDone()) << driver.report();
        EXPECT_EQ(text, "Нет доступных принтеров, инициализация будет невозможна");
    }
    // The start is pressed with an image in the table, and the box must still name the missing
    // printer as the reason.
    pagetest::chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("one.bin"));
    // Attached just before the start, to show that the refusal comes before the page asks for the
    // main window to be disabled.
    QSignalSpy disabled(&page, &InitTokensView::disableMainWnd);
    {
        guitest::ModalDriver driver;
        QString text;
        pagetest::pictureAndAnswer(driver, "no-printer", &text);
        pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
        ASSERT_TRUE(driver.waitDone()) << driver.report();
        EXPECT_EQ(text, "Принтер не выбран, инициализация невозможна.\nВыберите принтер в окне по кнопке "
                        "\"ВЫБРАТЬ ПРИНТЕР...\" и повторите попытку");
    }
    EXPECT_EQ(disabled.count(), 0) << "nothing else changes";
    EXPECT_EQ(widget<QLabel>(page, "tokenInitStatus")->text(), "");
    cupsd.start();
}

}  // namespace
