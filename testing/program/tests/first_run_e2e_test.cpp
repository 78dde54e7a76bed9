// The first run as a newcomer meets it: scripts/run.sh's own steps make the
// workstation (database and settings.ini, the demo tokens, the demo folder,
// the private print queue), and the program, on an X server of its own,
// does a full initialisation of the three demo user tokens with clicks and
// keys only, loading what the demo folder holds through the page's dialogs.
// What it did is judged by programs nobody here wrote: pkcs11-tool on the
// tokens, openssl with Debian's GOST engine on their certificates, sqlite3
// on the database, the print queue's files. Pictures of every step go to
// build/screenshots/first-run/.
#include "testing/cups/private_cupsd.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/program/tests/demo_initialisation.h"
#include "testing/program/x_server.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "workflows/tests/run_judges.h"
#include "workflows/tests/run_expectations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using vlprogramtest::kAdminBusSerial;
using vlprogramtest::kUserBusSerials;
using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using vlprogramtest::startsWith;

std::string sqlite(const std::string &database, const std::string &sql)
{
    vltest::ProcessOptions options;
    options.input = sql;
    const vltest::ProcessResult result = vltest::runProcess({"sqlite3", "-bail", database}, options);
    return result.exitCode == 0 ? result.out : "sqlite3 failed: " + result.err;
}

TEST(FirstRun, AFullInitialisationOfTheDemoTokensOnTheFirstRunsOwnDefaults)
{
    vltokentest::PrivateTokenBus bus;
    vlprogramtest::XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    ProgramFolder folder;
    const std::string demo = folder.file("demo");

    ProgramRun run(folder, vlprogramtest::firstRunOnXServer(folder, x, "first-run"));
    vlprogramtest::CloseAtEnd closeAtEnd(run);
    ASSERT_FALSE(run.waitForEvent("database-connected", 120000).empty()) << run.errorOutput();
    ASSERT_FALSE(run.waitForLine([](const std::string &l) { return startsWith(l, "EVENT\ttoken-count\t3\t"); }).empty())
        << run.errorOutput();

    run.send("shot 01-started");
    // A wrong administrator PIN first: the dialog asks again.
    const std::string result = vlprogramtest::runFullInitialisation(run, demo, {"11112222", "12345678"});
    run.send("close");
    EXPECT_EQ(run.waitForExit(60000), 0) << run.errorOutput();

    std::vector<QString> serials;
    for (const std::string &busSerial : kUserBusSerials)
        serials.push_back(vltokentest::decimalSerial(busSerial));
    ASSERT_FALSE(result.empty()) << run.errorOutput();
    EXPECT_EQ(run.boxes().back(), vlprogramtest::successLines(serials));

    // On each token, as pkcs11-tool lists it: both key pairs with their
    // certificates, the root, the CA and the administrator certificate,
    // both CRLs and the list; openssl accepts each user certificate through
    // the administrator certificate, the demo CA and the demo root.
    vltest::TempDir dir;
    const std::string admin = vlprogramtest::adminCertificatePem(kAdminBusSerial, dir);
    ASSERT_NE(admin.find("BEGIN CERTIFICATE"), std::string::npos) << admin;
    vltest::writeFile(dir.file("chain.pem"), vltest::readFile(demo + "/ca.pem") + admin);
    for (const std::string &busSerial : kUserBusSerials) {
        const workflowstest::TokenObjects objects = workflowstest::tokenObjects(busSerial);
        EXPECT_EQ(objects.publicKeyLabels, (std::vector<std::string>{"PublicKeyPrimary", "PublicKeyTransport"}))
            << objects.listing;
        std::vector<std::string> keys = objects.publicKeyIds, certificates = objects.certificateIds;
        std::sort(keys.begin(), keys.end());
        std::sort(certificates.begin(), certificates.end());
        EXPECT_EQ(certificates, keys) << objects.listing;
        EXPECT_EQ(objects.certificatesWithoutId, 3) << objects.listing;
        const auto count = [&objects](const std::string &label) {
            return std::count(objects.dataLabels.begin(), objects.dataLabels.end(), label);
        };
        EXPECT_EQ(count("CRL"), 2) << objects.listing;  // the root's and the CA's
        EXPECT_EQ(count("Business System List"), 1) << objects.listing;
        for (const std::string &id : objects.certificateIds) {
            const std::string verdict = workflowstest::verifyCertificate(
                workflowstest::readCertificate(busSerial, id), demo + "/root.pem", dir.file("chain.pem"));
            EXPECT_NE(verdict.find(": OK"), std::string::npos) << busSerial << " " << id << ": " << verdict;
        }
    }

    // The database's rows of each token: two profiles, the demo firmware,
    // its five certificates, both listed systems, the administrator token.
    const std::string firmware =
        workflowstest::sha256sum(QByteArray::fromStdString(vltest::readFile(demo + "/firmware.bin")));
    for (const QString &serial : serials) {
        const std::string rows = sqlite(
            folder.file("telvoinit.db"),
            "SELECT t.ProfilesCount, t.Firmware1, "
            "(SELECT GROUP_CONCAT(Type) FROM (SELECT c.Type FROM Certificates2Token ct JOIN Certificates c "
            "ON c.Id = ct.CertId WHERE ct.TokenId = t.Id ORDER BY c.Type)), "
            "(SELECT COUNT(*) FROM BusinessSystems2Token b WHERE b.TokenId = t.Id), i.AdminTokenSerial "
            "FROM Tokens t JOIN Initializations i ON i.TokenId = t.Id WHERE t.Serial = '" +
                serial.toStdString() + "';");
        EXPECT_EQ(rows, "2|" + firmware + "|1,2,3,4,5|2|" + vltokentest::decimalSerial(kAdminBusSerial).toStdString() +
                            "\n")
            << serial.toStdString();
    }

    // One print job per token, kept in the folder, which no other local
    // user can enter, and none of the codes printed in any log.
    const std::vector<vltest::PrintedJob> jobs = vltest::deliveredJobs(folder.file("printed-envelopes"));
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(vltest::reachableByOthers(folder.file("printed-envelopes")), std::vector<std::string>{});
    std::string printed;
    for (const vltest::PrintedJob &job : jobs)
        printed += workflowstest::decodeIbm866(job.data);
    std::set<std::string> codes;
    workflowstest::expectEnvelopes(printed, serials, 2, &codes);
    ASSERT_EQ(codes.size(), 12u);  // a PIN and a PUK for each of two profiles of three tokens
    std::vector<std::string> logs = folder.logFiles();
    for (const std::string &file : logs) {
        const std::string text = vltest::readFile(file);
        for (const std::string &code : codes)
            EXPECT_EQ(text.find(code), std::string::npos) << file << " holds a printed code";
    }
    for (const std::string &entry : run.reportedLog())
        for (const std::string &code : codes)
            EXPECT_EQ(entry.find(code), std::string::npos) << "the global log holds a printed code: " << entry;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);  // for QProcess
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
