// The operator's whole way through the initialisation page, with clicks and
// keys only: a prepared administrator token, three user tokens, the real
// device-service helper, a CUPS printer. What the runs left behind is judged
// by programs nobody here wrote (pkcs11-tool, openssl, iconv and hashlib,
// sqlite3).
#include "files/model/bs_table_model.h"
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/cups/private_cupsd.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/wait.h"
#include "token/classes/token_monitor.h"
#include "ui/init_tokens_view.h"
#include "ui/reconnect_message_box.h"
#include "ui/switcher.h"
#include "ui/tests/init_page/page_driver.h"
#include "ui/tests/init_page/page_workstation.h"
#include "ui/tests/model_checks.h"
#include "workflows/tests/run_expectations.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using pagetest::chooseThroughDialog;
using pagetest::flip;
using pagetest::widget;

namespace {

// The call is made for its effect: it sets up the workstation with the device service while the
// program's globals are built, before a test body runs, and the code below reaches it through
// current().
const auto *const kWorkstation = pagetest::installPageWorkstation(/*startDeviceService=*/true);

// Four minutes, used both as the driver's limit and as the limit of the wait on it, since one run
// covers three tokens.
constexpr int kRunMs = 240000;

pagetest::PageWorkstation &workstation()
{
    return pagetest::PageWorkstation::current();
}

// Builds the result box's text for a full success: a line per token in the order of the given
// serials, the last one ending in a newline too. Comparing the whole string therefore also fixes
// the order in which the run reports its tokens.
QString successLines(const std::vector<QString> &serials)
{
    QString text;
    for (const QString &serial : serials)
        text += QStringLiteral("Токен %1: Успешно проинициализирован.\n").arg(serial);
    return text;
}

// Chooses the inputs of a full run as the operator does and presses start.
void prepareAndStart(InitTokensView &page, const QString &image)
{
    // The page starts locked with these inputs disabled, so the unlocking has to come before the
    // rest.
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "chooseCrlBtn", QString::fromStdString(vltokentest::tokenFixturePath("ca_crl.pem")));
    chooseThroughDialog(page, "chooseFirmwareBtn", image);
    chooseThroughDialog(page, "openBsCmsBtn", vltest::bsListPath("cyrillic", vltest::BsListForm::Pem));
    // Two profiles per token: the profile count "2" and the 2 passed to expectEnvelopes() below
    // depend on this choice.
    QTest::mouseClick(widget<QRadioButton>(page, "twoPinsBtn"), Qt::LeftButton);
    // This click brings up modal dialogs, so the caller must have queued its driver's steps before
    // calling this function.
    pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
}

// Holds what both runs share: a print scheduler, the clean-up and the judging. The workstation is
// reached through current() and shared by the tests, so a run's changes to it are taken back in
// TearDown.
class InitPageEndToEnd : public ::testing::Test {
protected:
    void TearDown() override
    {
        // User tokens left plugged in would spoil the next test's count, which starts from exactly
        // three. Rewriting the settings also takes back Token/ManualReconnect.
        workstation().unplugUserTokens();
        workstation().writeSettings();
        cupsd.removeJobs();
    }

    // Judges three tokens after a full run of two profiles each.
    void expectThreeInitialised(const std::vector<std::string> &busSerials, const std::vector<QString> &serials)
    {
        // The token's contents are looked up by bus serial, the database rows by the serial that
        // createUserToken() returned. Both lists hold the tokens in the same order.
        for (const std::string &busSerial : busSerials)
            workflowstest::expectFullyInitialised(busSerial, vltest::bsListContent("cyrillic"), 1,
                                                  workstation().adminCertificate());
        for (const QString &serial : serials) {
            const workflowstest::TokenRows rows = workflowstest::tokenRows(workstation().database(), serial);
            EXPECT_EQ(rows.profilesCount, "2") << serial.toStdString();
            // The whole vector is compared, so a missing, extra or reordered type fails.
            EXPECT_EQ(rows.certificateTypes, (std::vector<int>{1, 2, 3, 4, 5})) << serial.toStdString();
            EXPECT_EQ(rows.adminSerial, workstation().adminSerial().toStdString());
            // The "cyrillic" list has two rows, and both must be recorded for the token.
            EXPECT_EQ(rows.businessSystems.size(), 2u);
        }
        const auto jobs = cupsd.waitForJobs(3);
        ASSERT_EQ(jobs.size(), 3u) << "one job per token";
        // The jobs are decoded and joined in the order they were returned, so expectEnvelopes()
        // gets one text for the three tokens, with two profiles each.
        std::string printed;
        for (const vltest::PrintedJob &job : jobs)
            printed += workflowstest::decodeIbm866(job.data);
        workflowstest::expectEnvelopes(printed, serials, 2);
    }

    // As a member it is set up before the test builds its page and goes only after TearDown, when
    // the page is already destroyed.
    vltest::PrivateCupsd cupsd;
};

TEST_F(InitPageEndToEnd, ThreeTokensFromTheFirstClickToTheirEnvelopes)
{
    const std::vector<std::string> busSerials{"00E2E001", "00E2E002", "00E2E003"};
    std::vector<QString> serials;
    for (const std::string &busSerial : busSerials)
        serials.push_back(workstation().createUserToken(busSerial));
    const QString image = pagetest::firmwareImageFile("e2e.bin");
    const QString crl = QString::fromStdString(vltokentest::tokenFixturePath("ca_crl.pem"));
    const QString list = vltest::bsListPath("cyrillic", vltest::BsListForm::Pem);

    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    guitest::ModalDriver driver(kRunMs);
    QString result;
    // The steps are answered in this order. The reconnection test needs a single PinDialog with
    // kAdminUserPin; here a different PIN goes in first, so the dialog has to come a second time
    // before the run goes on to its result box.
    driver.enterText("PinDialog", "pin", "11112222", "ok")
        .enterText("PinDialog", "pin", pagetest::kAdminUserPin, "ok")
        .answerMessageBox(QMessageBox::Ok, &result);
    prepareAndStart(page, image);
    ASSERT_TRUE(driver.waitDone(kRunMs)) << driver.report();

    EXPECT_EQ(result, successLines(serials));
    EXPECT_EQ(widget<QLabel>(page, "tokenInitStatus")->text(), "Успешная инициализация");
    // The run must leave the chosen paths in the settings, under the same keys from which a later
    // start of the page restores its files.
    EXPECT_EQ(pagetest::settingsValue("LastTimeUsedCrls"), crl);
    EXPECT_EQ(pagetest::settingsValue("LastTimeUsedFirmwaresForInit"), image);
    EXPECT_EQ(pagetest::settingsValue("LastTimeUsedBusinessSystemFileName"), list);
    EXPECT_EQ(pagetest::settingsValue("Printer/Name"), pagetest::kPrinterName);
    expectThreeInitialised(busSerials, serials);
}

TEST_F(InitPageEndToEnd, TheReconnectionPromptFollowsTheTokensAndOkGoesOn)
{
    workstation().changeSetting("Token/ManualReconnect", true);
    const std::vector<std::string> busSerials{"00E2E011", "00E2E012", "00E2E013"};
    std::vector<QString> serials;
    for (const std::string &busSerial : busSerials)
        serials.push_back(workstation().createUserToken(busSerial));

    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    const QString prompt = "Последовательно отключите все токены, затем по одному подключите их обратно.\n"
                           "Количество подключенных токенов: ";
    QStringList counts;
    guitest::ModalDriver driver(kRunMs);
    QString result;
    driver.enterText("PinDialog", "pin", pagetest::kAdminUserPin, "ok");
    // A step has a name for the report, a test that recognises its window, and an action. The
    // action returns an empty string when it succeeded, otherwise the text of what went wrong.
    driver.step(
        "the reconnection prompt", [](QWidget *w) { return qobject_cast<ReconnectMessageBox *>(w) != nullptr; },
        [](QWidget *) { return true; },
        [&](QWidget *w) {
            auto *box = static_cast<ReconnectMessageBox *>(w);
            // The prompt follows the tokens with a delay, so its whole text is polled for up to 15
            // seconds for each expected count.
            const auto shows = [&](int count) {
                return guitest::waitUntil([&] { return box->text() == prompt + QString::number(count); }, 15000);
            };
            if (!shows(3))
                return "the prompt reads " + box->text();
            // Takes what follows the last ": ", so a prompt ending in "токенов: 3" gives "3".
            counts << box->text().section(": ", -1);
            // The three go in a row without a look at the prompt between them; only the final
            // count of 0 is waited for.
            for (const std::string &busSerial : busSerials)
                workstation().tokens().unplug(busSerial);
            if (!shows(0))
                return "after the unplugging the prompt reads " + box->text();
            counts << "0";
            guitest::saveScreenshot(box, "init-page", "reconnect-prompt");
            // Plugged back one at a time, with the count checked after each: index 0 must bring 1,
            // index 2 must bring 3. Only then is OK clicked.
            for (size_t i = 0; i < busSerials.size(); ++i) {
                workstation().tokens().plug(busSerials[i]);
                if (!shows(static_cast<int>(i) + 1))
                    return "after plugging one back the prompt reads " + box->text();
                counts << QString::number(i + 1);
            }
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return QString();
        });
    // The result box, not the prompt (a message box too), which the step
    // above holds open meanwhile.
    driver.step(
        "the result box",
        [](QWidget *w) { return qobject_cast<QMessageBox *>(w) && !qobject_cast<ReconnectMessageBox *>(w); },
        [](QWidget *) { return true; },
        [&result](QWidget *w) {
            // The step's test let only a QMessageBox through, so the static_cast holds. The text
            // is copied before the click that closes the box.
            auto *box = static_cast<QMessageBox *>(w);
            result = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return QString();
        });
    prepareAndStart(page, pagetest::firmwareImageFile("e2e.bin"));
    ASSERT_TRUE(driver.waitDone(kRunMs)) << driver.report();

    // Three at the start, none after the unplugging, then one more with each token put back.
    EXPECT_EQ(counts, QStringList({"3", "0", "1", "2", "3"}));
    EXPECT_EQ(result, successLines(serials));
    expectThreeInitialised(busSerials, serials);
}

}  // namespace
