// The administrator-token page on a workstation of this program's own
// (simulated tokens with the real monitor, the database through ODBC): the
// token situations the page reports itself, the questions and dialogs it
// opens, the links to the request file, and a whole preparation whose
// request openssl reads (Debian's GOST engine), whose certificate the bank's
// CA issues and which OpenSC's pkcs11-tool then finds on the token.
#include "platform/filemanager/file_manager.h"
#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "testing/gui/wait.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/bank_ca.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "ui/prepare_admin_token_view.h"
#include "ui/status_overlay.h"
#include "ui/style_sheet.h"
#include "ui/tests/workstation/page_support.h"
#include "workflows/prepare_admin_token_model.h"
#include "workflows/tests/run_judges.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Set while the program's static objects are initialised, hence before a test body runs; bus()
// dereferences it without a check.
vlworkstationtest::Workstation *const workstation = pagesupport::installPageWorkstation();

const QString kArea = QStringLiteral("workstation");
// The exact rich text requestStatus must hold once the request is written. The link test emits the
// same href by hand.
const QString kRequestLink =
    QStringLiteral("<a href='#showRequestInExplorer' style='color:white'>Показать заявку в проводнике</a>");

vltokentest::PrivateTokenBus &bus() { return workstation->tokens(); }

// Only these tokens plugged in (made on first use), as the monitor sees it.
void onlyTokens(const std::vector<std::pair<std::string, std::vector<std::string>>> &tokens)
{
    std::vector<std::string> keep;
    for (const auto &token : tokens)
        keep.push_back(token.first);
    // The tokens not asked for go first, so the bus never holds more than the old ones or the new
    // ones plus those they share.
    for (const tokenbus::TokenState &state : bus().bus().tokens())
        if (state.plugged && std::find(keep.begin(), keep.end(), state.serial) == keep.end())
            bus().unplug(state.serial);
    for (const auto &[serial, options] : tokens) {
        // A serial new to the bus is created with its options; one the bus already knows is only
        // plugged back in, and its options are not applied again. 0A0E0010, which two tests ask
        // for, is therefore created by the first and merely plugged by the second if it was pulled
        // in between.
        const auto state = bus().bus().token(serial);
        if (!state)
            bus().create(serial, options);
        else if (!state->plugged)
            bus().plug(serial);
    }
    // The monitor notices changes in its own time, so wait until its count agrees, 2 for a list of
    // two serials. A fatal failure returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return TokenMonitor::instance().tokenCount() == static_cast<int>(tokens.size()); }, 15000))
        << vltokentest::differenceFromBus();
}

const std::vector<std::string> kBlank = {"--model", "unknown"};
const std::vector<std::string> kAdministrator = {"--label", "RuvevInit"};

// Routes the file manager calls to a recorder and leaves makePage() to each test, because whether
// the page is built before or after a token change is part of what the tests check.
class AdminTokenPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only notes the URIs and reports success, so a test opens no file manager window.
        calls.showItems = [this](const QStringList &uris, const QString &) {
            shownUris << uris;
            return true;
        };
        filemanager::setFileManagerCalls(&calls);
    }
    void TearDown() override
    {
        // The page goes while the recorder is still installed; the pointer is then cleared because
        // calls is a member and dies with the fixture.
        page.reset();
        filemanager::setFileManagerCalls(nullptr);
    }

    // The page as the main window holds it, with the workstation's style.
    void makePage()
    {
        // May be called more than once in a test: the new page is built before the assignment
        // destroys the previous one.
        page = std::make_unique<PrepareAdminTokenView>();
        page->setStyleSheet(readStyleSheet(":/css/styles.css"));
        page->resize(985, 420);
        // Fresh spies for each page, so counts start at zero; signals sent from the page's
        // constructor come too early to be counted. They are attached before the page is shown.
        disabling = std::make_unique<QSignalSpy>(page.get(), &PrepareAdminTokenView::disableMainWnd);
        requests = std::make_unique<QSignalSpy>(page.get(), &PrepareAdminTokenView::startFormatAndRequestGen);
        imports = std::make_unique<QSignalSpy>(page.get(), &PrepareAdminTokenView::importCertificate);
        erased = std::make_unique<QSignalSpy>(page.get(), &PrepareAdminTokenView::adminCertWasErased);
        imported = std::make_unique<QSignalSpy>(page.get(), &PrepareAdminTokenView::adminCertWasImported);
        // isVisible() on a child label is true only while its window is shown too, so the
        // visibility checks depend on this.
        ASSERT_TRUE(guitest::showActive(page.get()));
    }
    // Lets the page take the monitor's queued signals.
    void settle() { QTest::qWait(100); }

    QLabel *label(const char *name) { return page->findChild<QLabel *>(QString::fromLatin1(name)); }
    // Reads as "true" or "false" once the page has set the property, and as an empty string before
    // that.
    QString result(const char *name) { return label(name)->property("result").toString(); }
    StatusOverlay *overlay() { return page->findChild<StatusOverlay *>(); }
    void press(const char *button)
    {
        // A slot that opens a modal dialog keeps this call from returning until the dialog closes,
        // so the driver's steps have to be queued before the press.
        QTest::mouseClick(page->findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    // The argument of each disableMainWnd in order: {true, false} is a window disabled and then
    // released, {false} a release alone.
    std::vector<bool> disableArguments() const { return pagesupport::flags(*disabling); }

    filemanager::FileManagerCalls calls;
    QStringList shownUris;
    std::unique_ptr<PrepareAdminTokenView> page;
    std::unique_ptr<QSignalSpy> disabling, requests, imports, erased, imported;
};

TEST_F(AdminTokenPage, AnUnsuitableTokenSituationIsReportedWithoutAsking)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::vector<std::string>>> tokens;
        QString message;
    };
    const Case cases[] = {
        {"no-token", {}, "Подключите токен"},
        {"two-tokens", {{"0A0E0001", kBlank}, {"0A0E0002", kBlank}}, "Отключите все токены, кроме одного"},
        // A user token cannot become the administrator token.
        {"user-token", {{"0B0E0001", {}}}, "Подключите токен"},
    };
    for (const Case &c : cases) {
        makePage();
        // The bus may already hold just what the case wants, such as nothing for no-token, and
        // then the page would hear of no change. Plugging 0A0E0009 first takes the count from 0 to
        // 1 and back to 0, so the page has events to react to. The settle() between the two lets
        // it take the first state before the second.
        onlyTokens({{"0A0E0009", kBlank}});  // a change the page hears of
        settle();
        onlyTokens(c.tokens);
        settle();
        guitest::ModalDriver driver;  // no dialog may come
        press("formatAndRequestCertBtn");
        ASSERT_TRUE(driver.waitDone(500)) << c.name << driver.report();
        EXPECT_EQ(label("requestStatus")->text(), c.message) << c.name;
        EXPECT_TRUE(label("requestStatus")->isVisible()) << c.name;
        EXPECT_EQ(result("requestStatus"), "false") << c.name;
        EXPECT_TRUE(overlay()->isVisible()) << c.name;
        EXPECT_EQ(overlay()->text(), c.message) << c.name;
        guitest::saveScreenshot(page.get(), kArea, QStringLiteral("admin-page-") + c.name);
        // The page sends a single release and never a disable, since no work was started.
        EXPECT_EQ(disableArguments(), std::vector<bool>{false}) << c.name;
        EXPECT_EQ(requests->count(), 0) << c.name;
        // Comparing addresses works because c refers to the array element itself. Waiting in the
        // first case alone spares the other two the delay.
        if (&c == &cases[0])  // the overlay goes after two seconds
            EXPECT_TRUE(guitest::waitUntil([&] { return !overlay()->isVisible(); }, 3000)) << c.name;
    }
}

TEST_F(AdminTokenPage, BeforeAnyTokenEventThePageAlreadyKnowsThereIsNoToken)
{
    // The tokens are gone before the page exists and no settle() follows, so the message has to
    // come from what the page knows at its start rather than from a token event.
    onlyTokens({});
    makePage();
    guitest::ModalDriver driver;
    press("formatAndRequestCertBtn");
    ASSERT_TRUE(driver.waitDone(500)) << driver.report();
    EXPECT_EQ(label("requestStatus")->text(), "Подключите токен");
    EXPECT_EQ(overlay()->text(), "Подключите токен");
}

TEST_F(AdminTokenPage, AnAdministratorTokenIsOnlyReformattedAfterAYes)
{
    onlyTokens({{"0A0E0010", kAdministrator}});
    makePage();
    settle();
    guitest::ModalDriver driver;
    QString question;
    // No ends the matter at the question: the press must return with neither the main window
    // disabled nor a request started.
    driver.answerMessageBox(QMessageBox::No, &question);
    press("formatAndRequestCertBtn");
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(question, "Похоже, что вставленный токен уже является токеном Администратора. Продолжить?");
    EXPECT_EQ(disabling->count(), 0);
    EXPECT_EQ(requests->count(), 0);

    // Yes leads to the form; cancelling it leaves everything as it was.
    driver.answerMessageBox(QMessageBox::Yes).rejectDialog("Pkcs10RequestForm");
    press("formatAndRequestCertBtn");
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // Both counts run from makePage(), so zero here covers the refused press as well as the
    // cancelled form.
    EXPECT_EQ(disabling->count(), 0);
    EXPECT_EQ(requests->count(), 0);
}

TEST_F(AdminTokenPage, TheCertificateStepNeedsTheAdministratorTokenAndACertificateFile)
{
    onlyTokens({{"0A0E0011", kBlank}});
    makePage();
    // Sent by hand so that the page is certain to hear that no administrator token is there,
    // whatever the monitor reports for the blank one.
    emit TokenMonitor::instance().adminTokenConnected(false, QString());
    settle();
    EXPECT_EQ(label("writeCertStatus")->text(), "Подключите токен Администратора");
    guitest::ModalDriver driver;
    press("writeCertIntoTokenBtn");
    ASSERT_TRUE(driver.waitDone(500)) << driver.report();
    EXPECT_EQ(result("writeCertStatus"), "false");
    EXPECT_EQ(overlay()->text(), "Подключите токен Администратора");
    EXPECT_EQ(disableArguments(), std::vector<bool>{false});

    // Swapping the blank token for the administrator's hides the notice, and only then does the
    // button lead to the file dialog.
    onlyTokens({{"0A0E0010", kAdministrator}});
    settle();
    EXPECT_FALSE(label("writeCertStatus")->isVisible());
    driver.cancelFileDialog();
    press("writeCertIntoTokenBtn");
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // Still the one release from the first press: cancelling the dialog adds no second signal and
    // starts no import.
    EXPECT_EQ(disableArguments(), std::vector<bool>{false});
    EXPECT_EQ(imports->count(), 0);
}

TEST_F(AdminTokenPage, TheRequestLinkShowsTheRequestFileInTheFileManager)
{
    makePage();
    // Fully encoded, because the recorded URIs are compared as text and the path may hold
    // characters that a file URI must escape.
    const QString request = QUrl::fromLocalFile(PrepareAdminTokenModel::requestFilePath()).toString(QUrl::FullyEncoded);
    emit label("requestStatus")->linkActivated("#showRequestInExplorer");
    emit overlay()->linkActivated("#showRequestInExplorer");
    emit label("requestStatus")->linkActivated("#openProfileConfig");
    emit label("requestStatus")->linkActivated("#SHOWREQUESTINEXPLORER");
    // Four links are activated and two are served, one from the label and one from the overlay.
    // The unknown target is ignored, and so is the upper-case one, as the match is case-sensitive.
    EXPECT_EQ(shownUris, QStringList({request, request}));
}

// One blank token becomes the administrator token: the form's subject goes
// into the request, the CA's certificate onto the token.
TEST_F(AdminTokenPage, PreparesATokenFromTheFormToTheImportedCertificate)
{
    const std::string busSerial = "0A0E0020";
    onlyTokens({{busSerial, kBlank}});
    makePage();
    settle();
    // A request left from an earlier run would satisfy the openssl check below; with it removed,
    // the file read there must come from this run.
    QFile::remove(PrepareAdminTokenModel::requestFilePath());

    // Each first part is the object name of a line edit in the form, the second the text typed
    // into it. A field renamed in the form has to be renamed here, as the lookup result is used
    // unchecked.
    const std::vector<std::pair<const char *, QString>> typed = {
        {"commonName", "АРМ подготовки токенов №1"}, {"organizationName", "Тестовый банк"},
        {"surname", "Зорина"},   {"givenName", "Вера Ильинична"},
        {"snils", "11223344595"}, {"inn", "500100732259"},
        {"organizationUnitName", "Департамент безопасности"}, {"localityName", "г. Луга"}};
    guitest::ModalDriver driver;
    // Runs inside the form's own event loop while press() below is still waiting: the form is
    // recognised by its object name and filled only once it is visible.
    driver.step(
        "the request form", [](QWidget *w) { return w->objectName() == "Pkcs10RequestForm"; },
        [](QWidget *w) { return w->isVisible(); },
        [&](QWidget *form) {
            for (const auto &[name, text] : typed)
                pagesupport::retype(form->findChild<QLineEdit *>(QString::fromLatin1(name)), text);
            guitest::saveScreenshot(form, kArea, "request-form-filled");
            form->findChild<QPushButton *>("createRequestBtn")->click();
            return QString();
        });
    press("formatAndRequestCertBtn");
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    // The form has closed by now, but formatting the token and writing the request go on, hence
    // the long wait. On failure the page's status text is printed, which says more than a missing
    // signal.
    ASSERT_TRUE(guitest::waitUntil([&] { return erased->count() == 1; }, 30000)) << label("requestStatus")->text().toStdString();
    EXPECT_EQ(label("requestStatus")->text(), kRequestLink);
    EXPECT_EQ(result("requestStatus"), "true");
    // One disable when the work starts and one release when it ends, with nothing in between.
    EXPECT_EQ(disableArguments(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(page->isEnabled());
    guitest::saveScreenshot(page.get(), kArea, "admin-page-request-written");

    // What the operator typed, as openssl reads the request.
    const vltest::ProcessResult subject = vltokentest::peerOpenssl(
        {"req", "-in", PrepareAdminTokenModel::requestFilePath().toStdString(), "-noout", "-subject", "-nameopt",
         "oneline,-esc_msb"});
    ASSERT_EQ(subject.exitCode, 0) << subject.err;
    // With -esc_msb openssl prints Cyrillic as it is instead of as escaped bytes, so the parts
    // compare with what was typed. Each part is searched for on its own, which leaves their order
    // free. C = RU is expected although no country is typed above.
    for (const char *part : {"CN = АРМ подготовки токенов №1", "O = Тестовый банк", "SN = Зорина",
                             "GN = Вера Ильинична", "SNILS = 11223344595", "INN = 500100732259",
                             "OU = Департамент безопасности", "L = г. Луга", "C = RU"})
        EXPECT_NE(subject.out.find(part), std::string::npos) << part << " in " << subject.out;

    // The bank's CA answers; the certificate chosen in the dialog goes onto the token.
    vltest::TempDir files;
    const std::string certificateFile = files.file("administrator.pem");
    vlworkstationtest::BankCa ca;
    // The CA works from the very file the page wrote, so the certificate belongs to the key pair
    // made for this request.
    vltest::writeFile(certificateFile,
                      ca.issue(vltest::readFile(PrepareAdminTokenModel::requestFilePath().toStdString())));
    // The notice disappears once the page has recognised the freshly formatted token as the
    // administrator's. Pressed earlier, the button would only report that token missing and open
    // no dialog.
    ASSERT_TRUE(guitest::waitUntil([&] { return !label("writeCertStatus")->isVisible(); }));
    QStringList patterns;
    // Two steps serve the same dialog: this one reads the name filters and leaves it open, the
    // next chooses the file. Without a file system model the list stays empty and the comparison
    // below fails.
    driver.step(
        "the certificate's file dialog", [](QWidget *w) { return qobject_cast<QFileDialog *>(w) != nullptr; },
        [](QWidget *w) { return w->isVisible(); },
        [&](QWidget *dialog) {
            // The patterns the dialog lists files by.
            if (auto *model = dialog->findChild<QFileSystemModel *>())
                patterns = model->nameFilters();
            return QString();
        });
    driver.chooseFile(QString::fromStdString(certificateFile));
    press("writeCertIntoTokenBtn");
    ASSERT_TRUE(driver.waitDone()) << driver.report();
    EXPECT_EQ(patterns, QStringList({"*.cer", "*.crt", "*.pem"}));
    ASSERT_TRUE(guitest::waitUntil([&] { return imported->count() == 1; }, 30000))
        << label("writeCertStatus")->text().toStdString();
    EXPECT_EQ(label("writeCertStatus")->text(), "Сертификат импортирован");
    EXPECT_EQ(result("writeCertStatus"), "true");
    guitest::saveScreenshot(page.get(), kArea, "admin-page-certificate-imported");

    const std::string read = files.file("read.der");
    // Reads the certificate back by its label with a separate program, so the result does not rest
    // on the page's own report of success.
    const workflowstest::ToolResult tool = workflowstest::pkcs11Tool(
        busSerial, {"--read-object", "--type", "cert", "--label", "RuvevInitCertificate", "--output-file", read});
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    // The chosen file is PEM while the object read from the token is DER, so the issued
    // certificate is converted before the two are compared byte for byte.
    const vltest::ProcessResult der =
        vltokentest::peerOpenssl({"x509", "-in", certificateFile, "-outform", "DER", "-out", files.file("issued.der")});
    ASSERT_EQ(der.exitCode, 0) << der.err;
    EXPECT_EQ(vltest::readFile(read), vltest::readFile(files.file("issued.der")));
}

}  // namespace
