// scripts/demo-tokens.sh, the first-run steps of scripts/run.sh that make the
// simulated tokens, the CA host and the demo folder: a first run makes them,
// a later run reuses them, and nothing an administrator set is overwritten.
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/program/demo_folder.h"
#include "testing/program/program_run.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/bank_ca.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>

namespace {

// Runs one function of demo-tokens.sh as run.sh does, with the
// environment of the test (VLTOKEN_BUS of the private bus) and `env`.
vltest::ProcessResult runStep(const std::string &call, const std::map<std::string, std::string> &env = {})
{
    vltest::ProcessOptions options;
    options.env = env;
    return vltest::runProcess(
        {"bash", "-c", "set -euo pipefail; root=\"$1\"; source \"$root/scripts/demo-tokens.sh\"; " + call, "step",
         vltest::sourceDir()},
        options);
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

// QProcess and QSettings want an application object.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "demo_tokens_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

TEST(DemoTokens, AFirstRunMakesTheDemoSetOnTheCallersBusAndALaterRunReusesIt)
{
    ensureApplication();
    vltokentest::PrivateTokenBus bus;
    vlprogramtest::ProgramFolder folder;
    folder.databaseConnectionString();

    const vltest::ProcessResult first = runStep("prepare_token_bus " + quoted(folder.dir()));
    ASSERT_EQ(first.exitCode, 0) << first.err << first.out;
    const std::string made = bus.list();
    // On the bus the caller named: the administrator token and three user tokens.
    EXPECT_NE(made.find("RuvevInit"), std::string::npos) << made;
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), 4) << made;
    const std::string certificates = folder.query("SELECT COUNT(*) FROM Certificates;");
    EXPECT_EQ(certificates, "2\n");  // the demo root and CA

    const vltest::ProcessResult again = runStep("prepare_token_bus " + quoted(folder.dir()));
    ASSERT_EQ(again.exitCode, 0) << again.err << again.out;
    EXPECT_EQ(bus.list(), made);
    EXPECT_EQ(folder.query("SELECT COUNT(*) FROM Certificates;"), certificates);
}

// run.sh with VLTOKEN_BUS naming a new, empty folder beside the database of
// an earlier first run: the new bus gets the whole demo set, and the
// database keeps the rows of the demo root and CA it lists, each once.
TEST(DemoTokens, AFirstRunOnANewBusBesideTheDatabaseOfAnEarlierOneKeepsItsRows)
{
    ensureApplication();
    vltokentest::PrivateTokenBus bus;
    vltest::TempDir program;
    const std::string firstRun = "prepare_first_run " + quoted(program.path());
    const vltest::ProcessResult first = runStep(firstRun);
    ASSERT_EQ(first.exitCode, 0) << first.err << first.out;
    const auto certificates = [&program] {
        return vltest::runProcess({"sqlite3", program.file("telvoinit.db"),
                                   "SELECT Id, Type, Thumbprint FROM Certificates ORDER BY Id;"})
            .out;
    };
    const std::string recorded = certificates();
    ASSERT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 2) << recorded;
    const std::string firstBus = bus.list();

    vltest::TempDir elsewhere;
    const std::string newBus = elsewhere.file("bus");
    ASSERT_EQ(mkdir(newBus.c_str(), 0700), 0);
    const vltest::ProcessResult second = runStep(firstRun, {{"VLTOKEN_BUS", newBus}});
    ASSERT_EQ(second.exitCode, 0) << second.err << second.out;
    vltest::ProcessOptions onNewBus;
    onNewBus.env["VLTOKEN_BUS"] = newBus;
    const std::string made = vltest::runProcess({vltest::buildDir() + "/vltoken", "list"}, onNewBus).out;
    EXPECT_NE(made.find("0A0D0001\t0168624129\t1\tpresent\tRuvevInit\n"), std::string::npos) << made;
    EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), 4) << made;
    EXPECT_EQ(certificates(), recorded);
    EXPECT_EQ(bus.list(), firstBus);
}

// The README's way to more tokens for a batch: the next serials after the
// first run's, each with the key that verifies the demo firmware image.
TEST(DemoTokens, MoreUserTokensFollowTheDemoSetAndTakeTheDemoImage)
{
    ensureApplication();
    vltokentest::PrivateTokenBus bus;
    vlprogramtest::ProgramFolder folder;
    folder.databaseConnectionString();
    ASSERT_EQ(runStep("prepare_token_bus " + quoted(folder.dir())).exitCode, 0);

    const vltest::ProcessResult added = vltest::runProcess({vltest::sourceDir() + "/scripts/add-demo-tokens.sh", "2"});
    ASSERT_EQ(added.exitCode, 0) << added.err << added.out;
    EXPECT_NE(added.out.find("Added the user token 0B0D0004 (0185401348 in the workstation's window)"),
              std::string::npos)
        << added.out;
    EXPECT_NE(added.out.find("0B0D0005\t0185401349\t"), std::string::npos) << "the bus is listed";

    const vltest::ProcessResult keys = vltest::runProcess(
        {"sqlite3", bus.dir() + "/bus.sqlite",
         "SELECT serial || ' ' || lower(hex(vk_params)) || ':' || lower(hex(vk_value)) FROM tokens "
         "WHERE label <> 'RuvevInit' ORDER BY serial;"});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    std::string expected;
    std::string key = vltokentest::firmwareVerificationKey();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char *serial : {"0B0D0001", "0B0D0002", "0B0D0003", "0B0D0004", "0B0D0005"})
        expected += std::string(serial) + " " + key + "\n";
    EXPECT_EQ(keys.out, expected);
}

// The CA host the program reads from a settings.ini after the step.
std::string caHostAfterStep(const std::string &ini)
{
    vltest::TempDir dir;
    const std::string settings = dir.file("settings.ini");
    vltest::writeFile(settings, ini);
    const vltest::ProcessResult step = runStep("ensure_demo_ca_host " + quoted(settings));
    if (step.exitCode != 0)
        return "step failed: " + step.err;
    return QSettings(QString::fromStdString(settings), QSettings::IniFormat)
        .value(QStringLiteral("Certificate/CaHost"))
        .toString()
        .toStdString();
}

TEST(DemoTokens, TheDemoCaHostGoesOnlyIntoASettingsFileWithoutOne)
{
    ensureApplication();
    const std::string database = "[Database]\nConnectionString=x\n";
    struct Case {
        std::string ini;
        std::string host;
    };
    for (const Case &c : {Case{database, "ca.bank.local"},
                          Case{database + "[Certificate]\nCaHost=ca.bank.test\n", "ca.bank.test"},
                          // Spaced as administrators write it: still theirs.
                          Case{database + "[Certificate]\nCaHost = ca.real.bank\n", "ca.real.bank"},
                          // A CaHost of another group is not the CA's host.
                          Case{"[Other]\nCaHost=elsewhere\n" + database, "ca.bank.local"}})
        EXPECT_EQ(caHostAfterStep(c.ini), c.host) << c.ini;
}

// openssl with Debian's engine on the demo folder's certificates and CRLs.
std::string peer(const std::vector<std::string> &args)
{
    const vltest::ProcessResult result = vltokentest::peerOpenssl(args);
    return result.out + result.err;
}

TEST(DemoTokens, TheDemoFolderHoldsWhatAnOperatorLoadsAndNoKey)
{
    ensureApplication();
    vltest::TempDir program;
    const vltest::ProcessResult made = runStep("prepare_demo_folder " + quoted(program.path()));
    ASSERT_EQ(made.exitCode, 0) << made.err << made.out;
    const std::string demo = program.file("demo");

    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(demo))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = vlprogramtest::demoFolderFiles();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    for (const std::string &file : files)
        EXPECT_EQ(vltest::readFile(demo + "/" + file).find("PRIVATE KEY"), std::string::npos) << file;

    // The CA below the root, each CRL signed by its issuer and current.
    EXPECT_NE(peer({"verify", "-CAfile", demo + "/root.pem", demo + "/ca.pem"}).find(": OK"), std::string::npos);
    for (const std::string issuer : {"root", "ca"}) {
        EXPECT_NE(peer({"crl", "-in", demo + "/" + issuer + ".crl", "-CAfile", demo + "/" + issuer + ".pem", "-noout"})
                      .find("verify OK"),
                  std::string::npos)
            << issuer;
        EXPECT_FALSE(vlprogramtest::crlDueForRenewal(demo + "/" + issuer + ".crl")) << issuer;
    }
    // The image is signed by the demo firmware key (the tokens check it;
    // first_run_e2e_test loads it onto them), the list is a signed list.
    EXPECT_NE(peer({"cms", "-verify", "-noverify", "-inform", "PEM", "-in", demo + "/business-systems.cms", "-certfile",
                    vltest::bsListSignerCertificatePath().toStdString(), "-binary", "-out", "/dev/null"})
                  .find("Verification successful"),
              std::string::npos);
}

vltest::ProcessResult answer(const std::string &request)
{
    return vltest::runProcess({vltest::sourceDir() + "/scripts/answer-admin-request.sh", request});
}

// The README's answer to the administrator token's request, given twice as
// a CA renews: each time a certificate beside the request that chains to
// the demo root and ends when the demo CA does, never under the serial of
// another.
TEST(DemoTokens, TheDemoCaAnswersARequestUntilItsOwnEndUnderAFreshSerial)
{
    ensureApplication();
    vltest::TempDir folder;
    const std::string request = folder.file("ruvevInitCerRequest.pem");
    vltest::writeFile(request, vlworkstationtest::BankCa::foreignCaRequest());
    const std::string certificate = folder.file("ruvevInitCertificate.pem");
    const std::string ca = vltokentest::tokenFixturePath("ca.pem");

    std::vector<std::string> serials;
    for (int round = 0; round < 2; ++round) {
        const vltest::ProcessResult answered = answer(request);
        ASSERT_EQ(answered.exitCode, 0) << answered.err;
        EXPECT_EQ(answered.out, certificate + "\n");
        EXPECT_NE(peer({"verify", "-CAfile", vltokentest::tokenFixturePath("root.pem"), "-untrusted", ca, certificate})
                      .find(": OK"),
                  std::string::npos);
        EXPECT_EQ(peer({"x509", "-in", certificate, "-noout", "-enddate"}), peer({"x509", "-in", ca, "-noout", "-enddate"}));
        serials.push_back(peer({"x509", "-in", certificate, "-noout", "-serial"}));
    }
    EXPECT_NE(serials[0], serials[1]);
}

// A request the demo CA cannot answer leaves the certificate an earlier
// answer wrote as it was.
TEST(DemoTokens, ARequestTheDemoCaCannotAnswerLeavesTheEarlierCertificate)
{
    ensureApplication();
    vltest::TempDir folder;
    const std::string certificate = folder.file("ruvevInitCertificate.pem");
    vltest::writeFile(folder.file("not-a-request.pem"), "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n"
                                                         "-----END CERTIFICATE REQUEST-----\n");
    for (const std::string &request : {folder.file("missing.pem"), folder.file("not-a-request.pem")}) {
        vltest::writeFile(certificate, "earlier\n");
        const vltest::ProcessResult answered = answer(request);
        EXPECT_NE(answered.exitCode, 0) << request;
        EXPECT_EQ(answered.out, "") << request;
        EXPECT_NE(answered.err, "") << request;
        EXPECT_EQ(vltest::readFile(certificate), "earlier\n") << request;
    }
}

TEST(DemoTokens, ALaterRunKeepsTheDemoFolderButRenewsACrlAboutToExpire)
{
    ensureApplication();
    vltest::TempDir program;
    ASSERT_EQ(runStep("prepare_demo_folder " + quoted(program.path())).exitCode, 0);
    const std::string demo = program.file("demo");
    std::map<std::string, std::string> before;
    for (const std::string &file : vlprogramtest::demoFolderFiles())
        before[file] = vltest::readFile(demo + "/" + file);

    // A CRL of the demo CA that runs out within the hour, as a folder made
    // long ago would hold.
    vltest::ProcessOptions options;
    options.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
    options.workDir = vltokentest::tokenFixtureDir();
    const vltest::ProcessResult expiring = vltest::runProcess(
        {"openssl", "ca", "-batch", "-config", "exts.cnf", "-name", "ca_ca", "-gencrl", "-crlhours",
         "1", "-crlexts", "crl_ext", "-out", demo + "/ca.crl"},
        options);
    ASSERT_EQ(expiring.exitCode, 0) << expiring.err;
    ASSERT_TRUE(vlprogramtest::crlDueForRenewal(demo + "/ca.crl"));

    const vltest::ProcessResult again = runStep("prepare_demo_folder " + quoted(program.path()));
    ASSERT_EQ(again.exitCode, 0) << again.err << again.out;
    EXPECT_FALSE(vlprogramtest::crlDueForRenewal(demo + "/ca.crl"));
    EXPECT_NE(peer({"crl", "-in", demo + "/ca.crl", "-CAfile", demo + "/ca.pem", "-noout"}).find("verify OK"),
              std::string::npos);
    for (const auto &[file, bytes] : before) {
        if (file != "ca.crl") {
            EXPECT_EQ(vltest::readFile(demo + "/" + file), bytes) << file << " was not kept";
        }
    }
}

}  // namespace
