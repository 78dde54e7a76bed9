// Runs started from the initialisation page on real tokens, printed by the
// private CUPS scheduler: progress lines, results, the settings saved after
// a run without failures, and the administrator PIN with its per-serial
// cache: asked once, reused after a real login, dropped when the token
// refuses it, never carried by a signal.
#include "services/database_accessor.h"
#include "testing/cups/private_cupsd.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/wait.h"
#include "testing/process.h"
#include "token/certificate.h"
#include "token/scope_guard.h"
#include "ui/cert_table_model.h"
#include "ui/firmware_table_model.h"
#include "ui/init_tokens_view.h"
#include "ui/pin_dialog.h"
#include "ui/switcher.h"
#include "ui/tests/init_page/page_driver.h"
#include "ui/tests/init_page/page_workstation.h"
#include "ui/tests/model_checks.h"
#include "workflows/tests/run_judges.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using pagetest::chooseThroughDialog;
using pagetest::flip;
using pagetest::widget;

namespace {

const auto *const kWorkstation = pagetest::installPageWorkstation(/*startDeviceService=*/true);

constexpr int kRunMs = 120000;
const QString kSuccess = "Токен %1: Успешно проинициализирован.\n";

pagetest::PageWorkstation &workstation()
{
    return pagetest::PageWorkstation::current();
}

// The admin token's user PIN retries left, as the token bus keeps them.
int adminPinRetriesLeft()
{
    const vltest::ProcessResult result = vltest::runProcess(
        {"sqlite3", workstation().tokens().dir() + "/bus.sqlite",
         "SELECT user_retries_left FROM tokens WHERE label = 'RuvevInit' AND plugged = 1;"});
    return result.exitCode == 0 ? std::stoi(result.out) : -1;
}

// The plugged administrator token's serial on the token bus.
std::string adminBusSerial()
{
    std::string busSerial;
    for (const tokenbus::TokenState &token : workstation().tokens().bus().tokens())
        if (token.plugged && token.label == "RuvevInit")
            busSerial = token.serial;
    return busSerial;
}

// Changes the administrator token's user PIN with OpenSC's pkcs11-tool.
void changeAdminPin(const std::string &from, const std::string &to)
{
    const workflowstest::ToolResult changed = workflowstest::pkcs11Tool(
        adminBusSerial(), {"--login", "--login-type", "user", "--pin", from, "--change-pin", "--new-pin", to});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
}

// The PIN dialog once it shows the error for a wrong PIN: its picture.
void pictureThePinError(guitest::ModalDriver &driver)
{
    driver.step(
        "the PIN dialog showing its error",
        [](QWidget *w) { return w->objectName() == "PinDialog"; },
        [](QWidget *w) {
            auto *pin = w->findChild<QLineEdit *>("pin");
            return pin && pin->text() == "Неверный PIN-код";
        },
        [](QWidget *w) {
            guitest::saveScreenshot(w, "init-page", "pin-error");
            return QString();
        });
}

class InitPageRun : public ::testing::Test {
protected:
    void TearDown() override
    {
        workstation().unplugUserTokens();
        workstation().writeSettings();
        cupsd.removeJobs();
    }

    // Starts and answers the result box; its text.
    QString startAndWaitForResult(InitTokensView &page, guitest::ModalDriver &driver, const QString &picture)
    {
        QString text;
        pagetest::pictureAndAnswer(driver, picture, &text);
        pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
        EXPECT_TRUE(driver.waitDone(kRunMs)) << driver.report();
        return text;
    }

    vltest::PrivateCupsd cupsd;
};

TEST_F(InitPageRun, APartialRunReportsEachTokenAndSavesTheFilesUsed)
{
    const QString second = workstation().createUserToken("00C0FF02");
    const QString first = workstation().createUserToken("00C0FF01");
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    flip(widget<Switcher>(page, "fullInitModeSwitcher"));
    const QString image = pagetest::firmwareImageFile("partial.bin");
    chooseThroughDialog(page, "chooseFirmwareBtn", image);
    QTest::mouseClick(widget<QRadioButton>(page, "twoPinsBtn"), Qt::LeftButton);
    QSignalSpy progress(&page, &InitTokensView::setProgressText);
    QSignalSpy disabled(&page, &InitTokensView::disableMainWnd);
    QSignalSpy processing(&page, &InitTokensView::processing);

    guitest::ModalDriver driver(kRunMs);
    const QString result = startAndWaitForResult(page, driver, "success");
    EXPECT_EQ(result, kSuccess.arg(first) + kSuccess.arg(second));
    auto *status = widget<QLabel>(page, "tokenInitStatus");
    EXPECT_EQ(status->text(), "Успешная инициализация");
    EXPECT_EQ(status->property("result").toString(), "true");
    pagetest::screenshot(page, "succeeded");

    // The window goes down for the run and comes back after the box.
    ASSERT_EQ(disabled.count(), 2);
    EXPECT_TRUE(disabled[0][0].toBool());
    EXPECT_FALSE(disabled[1][0].toBool());
    ASSERT_EQ(processing.count(), 2);
    // The token lines follow the caption in serial order, whichever token
    // reported first.
    bool bothShown = false;
    for (const QList<QVariant> &arguments : progress) {
        const QString text = arguments[0].toString();
        const int firstLine = text.indexOf("Токен " + first + ": ");
        const int secondLine = text.indexOf("Токен " + second + ": ");
        if (firstLine > 0 && secondLine > 0) {
            bothShown = true;
            EXPECT_LT(firstLine, secondLine) << text.toStdString();
        }
    }
    EXPECT_TRUE(bothShown);
    EXPECT_EQ(progress.last()[0].toString(), "Инициализация завершена") << "the lines are dropped at the end";

    // Two envelopes for each token, on the page's printer.
    const auto jobs = cupsd.waitForJobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    std::string printed;
    for (const vltest::PrintedJob &job : jobs)
        printed += workflowstest::decodeIbm866(job.data);
    const auto envelopes = workflowstest::checkEnvelopes(printed);
    ASSERT_EQ(envelopes.size(), 4u);
    for (const workflowstest::Envelope &envelope : envelopes) {
        EXPECT_TRUE(envelope.pinMatches) << envelope.label;
        EXPECT_TRUE(envelope.pukMatches) << envelope.label;
    }

    // The files of the tables, not the recently used lists, and the printer.
    EXPECT_EQ(pagetest::settingsValue("LastTimeUsedFirmwaresForInit"), image);
    EXPECT_EQ(pagetest::settingsValue("Printer/Name"), pagetest::kPrinterName);
    EXPECT_EQ(pagetest::settingsValue("ProfileSettings/ProfilesCountByDefault"), "2");
    EXPECT_EQ(workstation().database().query("SELECT Serial, ProfilesCount FROM Tokens ORDER BY Serial;"),
              (first + "|2\n" + second + "|2\n").toStdString());
}

// A partial run while the administrator token is in: the token's
// certificate, which the CA table lists for the run, is no CA certificate of
// the tokens. The next start lists it once, also on a database where an
// earlier partial run did record it as a CA certificate.
TEST_F(InitPageRun, APartialRunRecordsNoAdministratorCertificateAndTheNextStartListsItOnce)
{
    const QString serial = workstation().createUserToken("00C0FF51");
    const QStringList caNames{"АРМ подготовки токенов", "Token Test CA"};
    const auto caTable = [](InitTokensView &page) {
        return pagetest::columnTexts(widget<QTableView>(page, "caCertTableView"), CertTableModel::CommonNameColumn);
    };
    {
        pagetest::PageUnderTest started;
        InitTokensView &page = started.page();
        ASSERT_EQ(caTable(page), caNames);
        flip(widget<Switcher>(page, "uiLocker"));
        flip(widget<Switcher>(page, "fullInitModeSwitcher"));
        chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("partial.bin"));
        guitest::ModalDriver driver(kRunMs);
        EXPECT_EQ(startAndWaitForResult(page, driver, "partial-with-admin-token"), kSuccess.arg(serial));
    }

    vltest::TestDatabase &database = workstation().database();
    const std::string adminThumbprint =
        Certificate::fromPem(workstation().adminCertificate()).thumbprint.toStdString();
    const std::string adminAsCa = "FROM Certificates WHERE Type = 4 AND Thumbprint = '" + adminThumbprint + "'";
    // The bank's root and CA only.
    EXPECT_EQ(database.query("SELECT c.Type FROM Certificates c JOIN Certificates2Token l ON l.CertId = c.Id "
                             "JOIN Tokens t ON t.Id = l.TokenId WHERE t.Serial = '" +
                             serial.toStdString() + "' ORDER BY c.Type;"),
              "3\n4\n");
    EXPECT_EQ(database.query("SELECT COUNT(*) " + adminAsCa + ";"), "0\n");

    const std::string adminFile = workstation().files().file("admin-as-ca.pem");
    vltest::writeFile(adminFile, workstation().adminCertificate().toStdString());
    auto forgetRow = onScopeExit([&] { database.query("DELETE " + adminAsCa + ";"); });
    for (const bool recordedAsCa : {false, true}) {
        SCOPED_TRACE(recordedAsCa ? "recorded as a CA certificate" : "as the run left it");
        if (recordedAsCa)
            workstation().insertCertificate(adminFile, 4);
        pagetest::PageUnderTest next;
        EXPECT_EQ(caTable(next.page()), caNames);
        if (recordedAsCa)
            pagetest::screenshot(next.page(), "admin-certificate-listed-once");
    }
}

TEST_F(InitPageRun, WithoutUserTokensTheRunIsRefused)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("partial.bin"));
    guitest::ModalDriver driver;
    // The model's texts carry exception texts: never read as markup.
    Qt::TextFormat format = Qt::AutoText;
    driver.step(
        "the result box's format", [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
        [](QWidget *) { return true; },
        [&format](QWidget *w) {
            format = static_cast<QMessageBox *>(w)->textFormat();
            return QString();
        });
    EXPECT_EQ(startAndWaitForResult(page, driver, "error"), "Не удаётся обнаружить токен для инициализации");
    EXPECT_EQ(format, Qt::PlainText);
    auto *status = widget<QLabel>(page, "tokenInitStatus");
    EXPECT_EQ(status->text(), "Ошибка инициализации");
    EXPECT_EQ(status->property("result").toString(), "false");
    pagetest::screenshot(page, "failed");
}

TEST_F(InitPageRun, TheAdministratorPinIsAskedOnceAndDroppedWhenRefused)
{
    const QString user = workstation().createUserToken("00C0FF11");
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("full.bin"));
    QSignalSpy entered(&page, &InitTokensView::pinEntered);
    QSignalSpy disabled(&page, &InitTokensView::disableMainWnd);
    auto *status = widget<QLabel>(page, "tokenInitStatus");

    {
        // A wrong PIN first: the dialog shows its error and stays.
        guitest::ModalDriver driver(kRunMs);
        driver.enterText("PinDialog", "pin", "00000000", "ok");
        pictureThePinError(driver);
        driver.enterText("PinDialog", "pin", pagetest::kAdminUserPin, "ok");
        EXPECT_EQ(startAndWaitForResult(page, driver, "success-full"), kSuccess.arg(user));
    }
    ASSERT_EQ(entered.count(), 1);
    const int retries = adminPinRetriesLeft();

    {
        // The remembered PIN is checked on the token and used: no dialog.
        guitest::ModalDriver driver(kRunMs);
        EXPECT_EQ(startAndWaitForResult(page, driver, "success-cached"), kSuccess.arg(user));
    }
    EXPECT_EQ(entered.count(), 2);
    EXPECT_EQ(adminPinRetriesLeft(), retries);

    // The PIN changes on the token: the remembered one costs one attempt,
    // then the dialog comes; dismissing it only gives the window back.
    changeAdminPin(pagetest::kAdminUserPin, "24681357");
    disabled.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        guitest::ModalDriver driver;
        driver.rejectDialog("PinDialog");
        pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
        ASSERT_TRUE(driver.waitDone()) << driver.report();
        // Dropped after its refusal: the next start asks at once.
        EXPECT_EQ(adminPinRetriesLeft(), retries - 1) << attempt;
    }
    // Cleared when the start was handed over; the cancel shows nothing.
    EXPECT_EQ(status->text(), "");
    EXPECT_EQ(disabled.count(), 4);
    EXPECT_FALSE(disabled.last()[0].toBool());
    EXPECT_EQ(entered.count(), 2);

    {
        guitest::ModalDriver driver(kRunMs);
        driver.enterText("PinDialog", "pin", "24681357", "ok");
        EXPECT_EQ(startAndWaitForResult(page, driver, "success-new-pin"), kSuccess.arg(user));
    }
    changeAdminPin("24681357", pagetest::kAdminUserPin);
}

// A remembered PIN that the token refuses because its PIN is locked is
// dropped as a wrong one is: kept, it would be tried again at every start,
// and once the PIN is unblocked it would log in with no one asked.
TEST_F(InitPageRun, ARememberedPinIsDroppedWhenTheTokenReportsItsPinLocked)
{
    const QString user = workstation().createUserToken("00C0FF31");
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("full.bin"));
    QSignalSpy entered(&page, &InitTokensView::pinEntered);
    {
        guitest::ModalDriver driver(kRunMs);
        QString result;
        driver.enterText("PinDialog", "pin", pagetest::kAdminUserPin, "ok").answerMessageBox(QMessageBox::Ok, &result);
        pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
        ASSERT_TRUE(driver.waitDone(kRunMs)) << driver.report();
        EXPECT_EQ(result, kSuccess.arg(user));
    }
    ASSERT_EQ(entered.count(), 1);

    // Wrong PINs from outside until the token locks its user PIN.
    const std::string busSerial = adminBusSerial();
    for (int attempt = 0; attempt < 20 && adminPinRetriesLeft() > 0; ++attempt)
        workflowstest::pkcs11Tool(busSerial, {"--login", "--login-type", "user", "--pin", "00000000", "--list-objects"});
    ASSERT_EQ(adminPinRetriesLeft(), 0);
    {
        guitest::ModalDriver driver;
        driver.rejectDialog("PinDialog");
        pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
        ASSERT_TRUE(driver.waitDone()) << driver.report();
    }

    // The administrator unblocks the PIN with the same value: the page asks
    // for it all the same.
    const workflowstest::ToolResult unblocked = workflowstest::pkcs11Tool(
        busSerial, {"--login", "--login-type", "so", "--so-pin", "87654321", "--init-pin", "--new-pin",
                    pagetest::kAdminUserPin});
    ASSERT_EQ(unblocked.exitCode, 0) << unblocked.err;
    ASSERT_GT(adminPinRetriesLeft(), 0);
    {
        guitest::ModalDriver driver;
        driver.rejectDialog("PinDialog");
        pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
        ASSERT_TRUE(driver.waitDone(kRunMs)) << driver.report();
    }
    EXPECT_EQ(entered.count(), 1) << "no run without the operator's PIN";
}

// After "Неверный PIN-код" the refused PIN comes back for correcting, but
// OK and Enter send nothing until it is changed: the token's retry counter
// stays where the one wrong try left it.
TEST_F(InitPageRun, ARefusedPinIsNotSentAgainUnchanged)
{
    workstation().createUserToken("00C0FF41");
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("full.bin"));
    auto *dialog = page.findChild<PinDialog *>();
    ASSERT_NE(dialog, nullptr);
    QSignalSpy sent(dialog, &PinDialog::verifyPin);
    const int retries = adminPinRetriesLeft();
    int retriesAfterRefusal = -1;

    guitest::ModalDriver driver(kRunMs);
    driver.enterText("PinDialog", "pin", "00000000", "ok");
    driver.step(
        "the PIN dialog back with the refused PIN",
        [](QWidget *w) { return w->objectName() == "PinDialog"; },
        [](QWidget *w) {
            auto *pin = w->findChild<QLineEdit *>("pin");
            return w->isEnabled() && pin && !pin->isReadOnly() && pin->text() == "00000000";
        },
        [&](QWidget *w) {
            retriesAfterRefusal = adminPinRetriesLeft();
            QTest::mouseClick(w->findChild<QPushButton *>("ok"), Qt::LeftButton);
            QTest::keyClick(w->findChild<QLineEdit *>("pin"), Qt::Key_Return);
            return w->isEnabled() ? QString() : QStringLiteral("the refused PIN went to the token again");
        });
    driver.rejectDialog("PinDialog");
    pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
    ASSERT_TRUE(driver.waitDone(kRunMs)) << driver.report();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(retriesAfterRefusal, retries - 1);
    EXPECT_EQ(adminPinRetriesLeft(), retries - 1);
}

TEST_F(InitPageRun, OkOnTheReconnectionPromptGoesOnEvenWithNoTokenBack)
{
    workstation().changeSetting("Token/ManualReconnect", true);
    const QString user = workstation().createUserToken("00C0FF21");
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "chooseFirmwareBtn", pagetest::firmwareImageFile("full.bin"));
    QSignalSpy reconnected(&page, &InitTokensView::tokenReconnectionFinished);

    guitest::ModalDriver driver(kRunMs);
    driver.enterText("PinDialog", "pin", pagetest::kAdminUserPin, "ok");
    driver.step(
        "the reconnection prompt", [](QWidget *w) { return w->objectName() == "ReconnectMessageBox"; },
        [](QWidget *) { return true; },
        [](QWidget *w) {
            workstation().tokens().unplug("00C0FF21");
            auto *box = static_cast<QMessageBox *>(w);
            if (!guitest::waitUntil([box] { return box->text().endsWith(": 0"); }))
                return "the prompt reads " + box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return QString();
        });
    QString result;
    driver.step(
        "the result box",
        [](QWidget *w) { return qobject_cast<QMessageBox *>(w) && w->objectName() != "ReconnectMessageBox"; },
        [](QWidget *) { return true; },
        [&result](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            result = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return QString();
        });
    pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
    ASSERT_TRUE(driver.waitDone(kRunMs)) << driver.report();
    EXPECT_EQ(reconnected.count(), 1);
    EXPECT_TRUE(result.startsWith("Токен " + user + ": ")) << result.toStdString();
    EXPECT_FALSE(result.contains("Успешно")) << result.toStdString();
    EXPECT_EQ(widget<QLabel>(page, "tokenInitStatus")->text(), "Ошибка инициализации");
}

}  // namespace
