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
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "workflows/tests/run_judges.h"
#include "workflows/tests/run_expectations.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;

constexpr char kAdminBusSerial[] = "0A0D0001";
const std::vector<std::string> kUserBusSerials{"0B0D0001", "0B0D0002", "0B0D0003"};
constexpr int kRunMs = 240000;

// An X server of the test's own; Xvfb picks a free display itself, so
// tests that run at once never meet.
class XServer {
public:
    XServer()
    {
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        while (server_.waitForReadyRead(10000) || server_.state() == QProcess::Running) {
            display_ += server_.readAllStandardOutput().toStdString();
            if (display_.find('\n') != std::string::npos)
                break;
            if (server_.state() != QProcess::Running)
                break;
        }
        display_ = ":" + display_.substr(0, display_.find('\n'));
    }
    ~XServer()
    {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished();
    }
    const std::string &display() const { return display_; }
    bool running() const { return server_.state() == QProcess::Running && display_.size() > 1; }

private:
    QProcess server_;
    std::string display_;
};

bool startsWith(const std::string &line, const std::string &prefix) { return line.rfind(prefix, 0) == 0; }

std::string successLines(const std::vector<QString> &serials)
{
    std::string text;
    for (const QString &serial : serials)
        text += "Токен " + serial.toStdString() + ": Успешно проинициализирован.\n";
    return text;
}

// A dialog step's outcome: the failures the host reported, empty when none.
std::string waitForModals(ProgramRun &run)
{
    const std::vector<std::string> done = vlprogramtest::fields(run.waitForEvent("modals-done", kRunMs));
    if (done.size() < 4)
        return "the dialog steps did not end";
    return done[2] == "0" ? std::string() : done[3];
}

std::string sqlite(const std::string &database, const std::string &sql)
{
    vltest::ProcessOptions options;
    options.input = sql;
    const vltest::ProcessResult result = vltest::runProcess({"sqlite3", "-bail", database}, options);
    return result.exitCode == 0 ? result.out : "sqlite3 failed: " + result.err;
}

// The administrator certificate as pkcs11-tool reads it off its token, PEM.
std::string adminCertificatePem(const vltest::TempDir &dir)
{
    const workflowstest::ToolResult read = workflowstest::pkcs11Tool(
        kAdminBusSerial,
        {"--read-object", "--type", "cert", "--label", "RuvevInitCertificate", "-o", dir.file("admin.der")});
    if (read.exitCode != 0)
        return "pkcs11-tool: " + read.err;
    return vltest::runProcess({"openssl", "x509", "-inform", "DER", "-in", dir.file("admin.der")}).out;
}

TEST(FirstRun, AFullInitialisationOfTheDemoTokensOnTheFirstRunsOwnDefaults)
{
    vltokentest::PrivateTokenBus bus;
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    ProgramFolder folder;
    const std::string demo = folder.file("demo");

    vlprogramtest::RunOptions options;
    options.launcher = vlprogramtest::firstRunLauncher(folder, /*startPrintServer=*/true);
    options.env["DISPLAY"] = x.display();
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["VL_HOST_SHOT_AREA"] = "first-run";
    options.env["VL_HOST_SHOTS"] = "message";
    options.unsetEnv = {"CUPS_SERVER"};
    ProgramRun run(folder, options);
    // However the test ends, the program closes, so that the launcher's
    // shell stops the print server it started.
    struct CloseAtEnd {
        ProgramRun &run;
        ~CloseAtEnd()
        {
            run.send("close");
            run.waitForExit(30000);
        }
    } closeAtEnd{run};
    ASSERT_FALSE(run.waitForEvent("database-connected", 120000).empty()) << run.errorOutput();
    ASSERT_FALSE(run.waitForLine([](const std::string &l) { return startsWith(l, "EVENT\ttoken-count\t3\t"); }).empty())
        << run.errorOutput();

    const auto step = [&run](const std::string &command, const std::string &shot) {
        run.send(command);
        const std::string name = command.substr(0, command.find(' '));
        run.waitForLine([&name](const std::string &l) { return l == "EVENT\tdone\t" + name; });
        run.send("shot " + shot);
    };
    run.send("shot 01-started");
    step("click uiLocker", "02-unlocked");
    step("click twoPinsBtn", "03-two-profiles");
    struct Load {
        const char *button, *file, *shot;
    };
    // What the README has an operator load: both CRLs, the image and the
    // list; the root and the CA are listed from the database already.
    for (const Load &load :
         {Load{"chooseCrlBtn", "root.crl", "04-root-crl"}, Load{"chooseCrlBtn", "ca.crl", "04-ca-crl"},
          Load{"chooseFirmwareBtn", "firmware.bin", "05-firmware"},
          Load{"openBsCmsBtn", "business-systems.cms", "06-business-systems"}}) {
        run.send(std::string("choose-file ") + load.button + " " + demo + "/" + load.file);
        ASSERT_EQ(waitForModals(run), "") << load.file;
        run.send(std::string("shot ") + load.shot);
    }
    EXPECT_TRUE(run.boxes().empty()) << "a box before the start: " << run.boxes().front();

    // A wrong administrator PIN first: the dialog asks again.
    run.send("pin 11112222");
    run.send("pin 12345678");
    run.send("click startTokenInitBtn");
    const std::string result =
        run.waitForLine([](const std::string &l) { return startsWith(l, "BOX\t"); }, kRunMs);
    EXPECT_EQ(waitForModals(run), "");
    run.send("shot 07-initialised");
    run.send("close");
    EXPECT_EQ(run.waitForExit(60000), 0) << run.errorOutput();

    std::vector<QString> serials;
    for (const std::string &busSerial : kUserBusSerials)
        serials.push_back(vltokentest::decimalSerial(busSerial));
    ASSERT_FALSE(result.empty()) << run.errorOutput();
    EXPECT_EQ(run.boxes().back(), successLines(serials));

    // On each token, as pkcs11-tool lists it: both key pairs with their
    // certificates, the root, the CA and the administrator certificate,
    // both CRLs and the list; openssl accepts each user certificate through
    // the administrator certificate, the demo CA and the demo root.
    vltest::TempDir dir;
    const std::string admin = adminCertificatePem(dir);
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
