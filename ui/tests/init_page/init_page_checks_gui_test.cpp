// The initialisation page's certificate checks as the operator sees them
// (rows marked invalid, expiring and warned of; the warning period in 64
// bits) and the start checks, refused in their order.
#include "files/model/bs_table_model.h"
#include "testing/gui/modal_driver.h"
#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"
#include "ui/init_tokens_view.h"
#include "ui/switcher.h"
#include "ui/tests/init_page/page_driver.h"
#include "ui/tests/init_page/page_workstation.h"
#include "ui/tests/model_checks.h"
#include "ui/tests/validation_fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using pagetest::chooseThroughDialog;
using pagetest::flip;
using pagetest::widget;

namespace {

const auto *const kWorkstation = pagetest::installPageWorkstation();

const char *const kExpiringMessage = "Срок действия сертификата из цепочки истечет ранее чем через 3 года";
const char *const kWarningMessage = "Скоро этот сертификат нельзя будет использовать для инициализации";

int rowNamed(QWidget &page, const char *view, const QString &commonName)
{
    const CertTableModel &model = pagetest::certModel(page, view);
    for (int i = 0; i < model.rowCount(); ++i)
        if (model.row(i).certificate.commonName == commonName)
            return i;
    throw std::runtime_error("no row " + commonName.toStdString());
}

// Clicks the install box of a certificate row.
void toggleInstall(QWidget &page, const char *viewName, const QString &commonName)
{
    auto *view = widget<QTableView>(page, viewName);
    const QModelIndex box = view->model()->index(rowNamed(page, viewName, commonName), CertTableModel::InstallColumn);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(box).center());
}

// Presses start and answers the box that comes; its text.
QString startAndAnswer(QWidget &page, const QString &picture = QString())
{
    guitest::ModalDriver driver;
    QString text;
    if (picture.isEmpty())
        driver.answerMessageBox(QMessageBox::Ok, &text);
    else
        pagetest::pictureAndAnswer(driver, picture, &text);
    pagetest::click(widget<QPushButton>(page, "startTokenInitBtn"));
    EXPECT_TRUE(driver.waitDone()) << driver.report();
    return text;
}

// A CA certificate that is no CA, a CRL of an unknown issuer and a
// business-system row with every field empty: all that a full initialisation
// refuses.
void addInvalidFullModeInputs(pagetest::PageUnderTest &started)
{
    InitTokensView &page = started.page();
    chooseThroughDialog(page, "addCaCertBtn", uitest::validationFixturePath("user.pem"));
    chooseThroughDialog(page, "chooseCrlBtn", uitest::validationFixturePath("other_empty.pem"));
    pagetest::click(widget<QPushButton>(page, "addBs"));
    pagetest::closeEditor(widget<QTableView>(page, "bsTableView"));
    ASSERT_TRUE(started.waitForChecks());
}

class InitPageChecks : public ::testing::Test {
protected:
    void TearDown() override
    {
        pagetest::PageWorkstation::current().writeSettings();
        pagetest::PageWorkstation::current().useAdminToken(pagetest::kAdminCertificateDays);
    }
};

TEST_F(InitPageChecks, RowsOnTheAdministratorChainAreHeldToThe36Months)
{
    // An administrator certificate of 1095 days ends before 36 months from
    // now; a warning period of 30000 days reaches past every end date (a
    // 32-bit product of it would have let all of them pass).
    pagetest::PageWorkstation::current().useAdminToken(1095);
    pagetest::PageWorkstation::current().writeSettings("[Certificate]\nWarnDays=30000\n");
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    chooseThroughDialog(page, "addCaCertBtn", uitest::validationFixturePath("user.pem"));
    chooseThroughDialog(page, "chooseCrlBtn", uitest::validationFixturePath("other_empty.pem"));
    ASSERT_TRUE(started.waitForChecks());

    EXPECT_EQ(pagetest::certStatuses(page, "caCertTableView"),
              QStringList({"АРМ подготовки токенов=2", "Token Test CA=3", "Пользователь=1"}));
    EXPECT_EQ(pagetest::certStatuses(page, "rootCertTableView"), QStringList({"Token Test Root=3"}));
    const CertTableModel &cas = pagetest::certModel(page, "caCertTableView");
    EXPECT_EQ(cas.row(0).message, kExpiringMessage);
    EXPECT_EQ(cas.row(1).message, kWarningMessage);
    EXPECT_EQ(cas.row(2).message, "Не УЦ сертификат");
    const CrlTableModel &crls = pagetest::crlModel(page, "crlTableView");
    EXPECT_EQ(crls.row(0).status, CrlTableModel::IssuerMissing);
    EXPECT_EQ(crls.row(0).message, "Добавьте сертификат издателя CRL");
    pagetest::screenshot(page, "invalid-and-expiring");

    QSignalSpy disabled(&page, &InitTokensView::disableMainWnd);
    EXPECT_EQ(startAndAnswer(page, "refusal"),
              "Не все сертификаты УЦ действительны, имеют цепочку доверия,\nили часть находится в списке отзыва");
    auto *status = widget<QLabel>(page, "tokenInitStatus");
    EXPECT_EQ(status->text(), "Ошибка инициализации");
    EXPECT_EQ(status->property("result").toString(), "false");
    ASSERT_EQ(disabled.count(), 1);
    EXPECT_EQ(disabled[0][0].toBool(), false) << "the window is enabled again after the box";
    pagetest::screenshot(page, "refused");
}

TEST_F(InitPageChecks, TheStartChecksRefuseInTheirOrder)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    addInvalidFullModeInputs(started);
    chooseThroughDialog(page, "addRootCertBtn", uitest::validationFixturePath("user.pem"));
    ASSERT_TRUE(started.waitForChecks());
    auto *bsView = widget<QTableView>(page, "bsTableView");
    auto *crlView = widget<QTableView>(page, "crlTableView");

    // Each refusal, then what the operator does about it.
    const std::vector<std::pair<QString, std::function<void()>>> steps = {
        {"Не все сертификаты УЦ действительны, имеют цепочку доверия,\nили часть находится в списке отзыва",
         [&] { toggleInstall(page, "caCertTableView", "Пользователь"); }},
        {"Не для всех CRL-файлов найден сертификат издателя",
         [&] { pagetest::clickRemoveButton(crlView, 0, CrlTableModel::RemoveColumn); }},
        {"Не все поля бизнес-систем заполнены. Необходимо их заполнить",
         [&] {
             // The start pointed at the row's first gap.
             EXPECT_EQ(bsView->currentIndex(), bsView->model()->index(0, BsTableModel::NameColumn));
             pagetest::closeEditor(bsView);
             pagetest::clickRemoveButton(bsView, 0, BsTableModel::RemoveColumn);
         }},
        {"Не все корневые сертификаты действительны,\nили часть находится в списке отзыва",
         [&] { toggleInstall(page, "rootCertTableView", "Пользователь"); }},
        // Without a root the CA chains break too: the last check is made
        // in partial mode.
        {"Необходимо выбрать хотя бы одну прошивку",
         [&] {
             toggleInstall(page, "rootCertTableView", "Token Test Root");
             flip(widget<Switcher>(page, "fullInitModeSwitcher"));
         }},
        {"Добавьте хотя бы один корневой сертификат",
         // The install boxes live on in the settings' skip list.
         [&] {
             for (const char *name : {"Token Test Root", "Пользователь"})
                 toggleInstall(page, "rootCertTableView", name);
             toggleInstall(page, "caCertTableView", "Пользователь");
         }},
    };
    for (const auto &[refusal, fix] : steps) {
        EXPECT_EQ(startAndAnswer(page), refusal);
        EXPECT_EQ(widget<QLabel>(page, "tokenInitStatus")->text(), "Ошибка инициализации");
        fix();
        ASSERT_TRUE(started.waitForChecks());
    }
}

TEST_F(InitPageChecks, PartialModeStartsWithoutTheFullModeTables)
{
    pagetest::PageUnderTest started;
    InitTokensView &page = started.page();
    flip(widget<Switcher>(page, "uiLocker"));
    addInvalidFullModeInputs(started);
    flip(widget<Switcher>(page, "fullInitModeSwitcher"));
    EXPECT_EQ(startAndAnswer(page), "Необходимо выбрать хотя бы одну прошивку")
        << "past the CA, CRL and business-system checks";
}

}  // namespace
