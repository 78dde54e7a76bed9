// An administrator token made the way the preparation page makes it serves
// a full initialisation: its request answered by openssl ca as the bank's
// CA, its certificate imported, then a user token initialised with it. The
// user certificates verify with openssl through the CA's chain. The same
// request answered again (a renewal) replaces the certificate on the token,
// and a renewal the token fails to take leaves the earlier one serving.
#include "services/settings.h"
#include "testing/init_run/init_process.h"
#include "testing/qt_print.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/tokens/token_process.h"
#include "testing/workstation/bank_ca.h"
#include "token/classes/token_monitor.h"
#include "workflows/prepare_admin_token_model.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/page_stand_ins.h"
#include "workflows/tests/run_judges.h"

#include <gtest/gtest.h>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

const auto *const process = vlinittest::installInitProcess();

const TextAndSuccess kImported("Сертификат импортирован", true);
const TextAndSuccess kImportFailed("Не удаётся импортировать сертификат", false);

class PreparedAdminToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcess::current().unplugUserTokens();
        auto *model = new PrepareAdminTokenModel(&page);
        page.attach(*model);
        emit Settings::instance().setParamsetForAdminKeyPair("A");
    }

    void TearDown() override { InitProcess::current().tokens().clearFailures(); }

    // The workstation's only token becomes the administrator token anew
    // (logged out, as a run leaves it) and gets the CA's answer to its
    // request; the request stays beside the program.
    std::string prepare(const QString &commonName)
    {
        vltokentest::waitForAdminToken()->logout();
        EXPECT_TRUE(page.requestAndWait({{CommonName, commonName},
                                         {OrganizationName, "Тестовый банк"},
                                         {Inn, "007707083893"},
                                         {CountryName, "RU"}}));
        EXPECT_TRUE(page.formatResults.back().second) << page.formatResults.back().first.toStdString();
        const std::string certificate = bank.issue(request());
        EXPECT_EQ(import(certificate), kImported);
        return certificate;
    }

    static std::string request()
    {
        return vltest::readFile(PrepareAdminTokenModel::requestFilePath().toStdString());
    }

    // The certificate chosen on the page, as a file; what the page showed.
    TextAndSuccess import(const std::string &certificate)
    {
        const std::string file = files.file("admin" + std::to_string(++imports) + ".pem");
        vltest::writeFile(file, certificate);
        if (!page.importAndWait(QString::fromStdString(file)))
            return {"no result", false};
        return page.importResults.back();
    }

    // The workstation certificates on the administrator token, as
    // pkcs11-tool lists them (it holds no other certificate), and the one
    // the workstation reads from it.
    static int storedCertificates() { return tokenObjects(vlinittest::kAdminBusSerial).certificatesWithoutId; }
    static std::string adminCertificate() { return vltokentest::waitForAdminToken()->certificate().toStdString(); }

    // A full initialisation of a new user token with the administrator
    // certificate as the page lists it; the user certificates verify
    // through it. The token's serial as the workstation knows it.
    QString expectIssuesWith(const std::string &certificate, const std::string &busSerial)
    {
        InitProcess &workstation = InitProcess::current();
        workstation.logInAdminToken();
        InitDriver driver;
        driver.standardInputs();
        Certificate listed = Certificate::fromPem(QString::fromStdString(certificate));
        listed.adminTokenSerial = workstation.adminSerial();
        driver.cas = {vltokentest::fixtureCertificate("ca.pem"), listed};
        const QString serial = workstation.createUserToken(busSerial);
        const RunResult result = driver.run(InitModeFull);
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.text, "Токен " + serial + ": Успешно проинициализирован.\n");

        const std::string chain = files.file("chain.pem");
        vltest::writeFile(chain, vltest::readFile(vltokentest::tokenFixturePath("ca.pem")) + certificate);
        const TokenObjects objects = tokenObjects(busSerial);
        EXPECT_EQ(objects.certificateIds.size(), 2u) << objects.listing;
        for (const std::string &id : objects.certificateIds) {
            const std::string verdict =
                verifyCertificate(readCertificate(busSerial, id), vltokentest::tokenFixturePath("root.pem"), chain);
            EXPECT_NE(verdict.find(": OK"), std::string::npos) << id << ": " << verdict;
        }
        // Recorded as the certificate that issued.
        EXPECT_EQ(workstation.database().query(
                      "SELECT c.Thumbprint FROM Initializations i JOIN Certificates c ON c.Id = i.AdminCertId "
                      "WHERE i.TokenId = (SELECT MAX(Id) FROM Tokens WHERE Serial = '" +
                      serial.toStdString() + "');"),
                  listed.thumbprint.toStdString() + "\n");
        return serial;
    }

    static std::string importRecords(const std::string &certificate)
    {
        const QString thumbprint = Certificate::fromPem(QString::fromStdString(certificate)).thumbprint;
        return InitProcess::current().database().query(
            "SELECT COUNT(*) FROM ImportAdminCertificates i JOIN Certificates c ON c.Id = i.AdminCertId "
            "WHERE c.Type = 5 AND c.Thumbprint = '" +
            thumbprint.toStdString() + "';");
    }

    AdminTokenViewStandIn page;
    vlworkstationtest::BankCa bank;
    vltest::TempDir files;
    int imports = 0;
};

TEST_F(PreparedAdminToken, ServesAFullInitialisation)
{
    const std::string certificate = prepare("АРМ подготовки токенов №2");
    expectIssuesWith(certificate, "00F30001");
}

// The first answer lives too short for the initialisation page: the CA
// signs the same request again, for longer, and the operator imports that.
TEST_F(PreparedAdminToken, ARenewedCertificateReplacesTheEarlierOneAndIssues)
{
    const std::string first = prepare("АРМ подготовки токенов №3");
    const std::string renewed = bank.issue(request(), vlworkstationtest::BankCa::Kind::Ca, 3650);
    EXPECT_EQ(import(renewed), kImported);
    EXPECT_EQ(storedCertificates(), 1);
    EXPECT_EQ(adminCertificate(), renewed);
    EXPECT_EQ(importRecords(first), "1\n");
    EXPECT_EQ(importRecords(renewed), "1\n");
    expectIssuesWith(renewed, "00F30002");
    // Imported again, it is the certificate already there.
    EXPECT_EQ(import(renewed), TextAndSuccess("Выбранный сертификат уже находится на устройстве", true));
    EXPECT_EQ(storedCertificates(), 1);
}

TEST_F(PreparedAdminToken, ARenewalTheTokenFailsToTakeLeavesTheEarlierCertificateServing)
{
    const std::string first = prepare("АРМ подготовки токенов №4");
    const std::string renewed = bank.issue(request(), vlworkstationtest::BankCa::Kind::Ca, 3650);
    // Storing the new certificate fails; or storing succeeds and removing
    // the earlier one fails.
    for (const char *function : {"C_CreateObject", "C_DestroyObject"}) {
        SCOPED_TRACE(function);
        InitProcess::current().tokens().fail(vlinittest::kAdminBusSerial, function, 0x30, 1);
        EXPECT_EQ(import(renewed), kImportFailed);
        EXPECT_EQ(storedCertificates(), 1);
        EXPECT_EQ(adminCertificate(), first);
        EXPECT_EQ(importRecords(renewed), "0\n");
    }
    expectIssuesWith(first, "00F30003");
}

}  // namespace
