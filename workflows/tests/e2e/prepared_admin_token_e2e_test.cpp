// An administrator token made the way the preparation page makes it serves
// a full initialisation: its request answered by openssl ca as the bank's
// CA, its certificate imported, then a user token initialised with it. The
// user certificates verify with openssl through the CA's chain.
#include "services/settings.h"
#include "testing/init_run/init_process.h"
#include "testing/qt_print.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/tokens/token_process.h"
#include "testing/workstation/bank_ca.h"
#include "workflows/prepare_admin_token_model.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/page_stand_ins.h"
#include "workflows/tests/run_judges.h"

#include <gtest/gtest.h>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

const auto *const process = vlinittest::installInitProcess();

TEST(PreparedAdminToken, ServesAFullInitialisation)
{
    InitProcess &workstation = InitProcess::current();
    workstation.unplugUserTokens();
    vltest::TempDir files;

    // The workstation's only token becomes the administrator token anew;
    // logged out, as a run leaves it.
    vltokentest::waitForAdminToken()->logout();
    AdminTokenViewStandIn page;
    auto *model = new PrepareAdminTokenModel(&page);
    page.attach(*model);
    emit Settings::instance().setParamsetForAdminKeyPair("A");
    ASSERT_TRUE(page.requestAndWait({{CommonName, "АРМ подготовки токенов №2"},
                                     {OrganizationName, "Тестовый банк"},
                                     {Inn, "007707083893"},
                                     {CountryName, "RU"}}));
    ASSERT_TRUE(page.formatResults.back().second) << page.formatResults.back().first.toStdString();
    vlworkstationtest::BankCa bank;
    const std::string certificate =
        bank.issue(vltest::readFile(PrepareAdminTokenModel::requestFilePath().toStdString()));
    vltest::writeFile(files.file("admin.pem"), certificate);
    ASSERT_TRUE(page.importAndWait(QString::fromStdString(files.file("admin.pem"))));
    ASSERT_EQ(page.importResults.back(), TextAndSuccess("Сертификат импортирован", true));
    workstation.logInAdminToken();

    InitDriver driver;
    driver.standardInputs();
    driver.cas = {vltokentest::fixtureCertificate("ca.pem"), Certificate::fromPem(QString::fromStdString(certificate))};
    const QString serial = workstation.createUserToken("00F30001");
    const RunResult result = driver.run(InitModeFull);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.text, "Токен " + serial + ": Успешно проинициализирован.\n");

    const std::string chain = files.file("chain.pem");
    vltest::writeFile(chain, vltest::readFile(vltokentest::tokenFixturePath("ca.pem")) + certificate);
    const TokenObjects objects = tokenObjects("00F30001");
    ASSERT_EQ(objects.certificateIds.size(), 2u) << objects.listing;
    for (const std::string &id : objects.certificateIds) {
        const std::string verdict =
            verifyCertificate(readCertificate("00F30001", id), vltokentest::tokenFixturePath("root.pem"), chain);
        EXPECT_NE(verdict.find(": OK"), std::string::npos) << id << ": " << verdict;
    }
}

}  // namespace
