// The administrator token's whole path as the README takes a newcomer
// through it, on exactly what scripts/run.sh's first run makes: the README's
// own command lines unplug the user tokens, the request is made in the
// window, the README's command answers it with the demo CA, the certificate
// is written onto the token in the window, the README's lines plug the user
// tokens in again, and a full initialisation with the new certificate
// succeeds. The program's folder is named "build" as in a checkout; the
// programs the README's lines start (build/vltoken, ./scripts/...) are this
// checkout's, as a newcomer's are. Pictures of every step go to
// build/screenshots/admin-request/.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/program/program_run.h"
#include "testing/program/tests/demo_initialisation.h"
#include "testing/program/x_server.h"
#include "testing/temp_dir.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"
#include "workflows/tests/run_judges.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vlprogramtest::kAdminBusSerial;
using vlprogramtest::kUserBusSerials;
using vlprogramtest::ProgramFolder;
using vlprogramtest::ProgramRun;
using vlprogramtest::startsWith;

std::string readme() { return vltest::readFile(vltest::sourceDir() + "/README.md"); }

// The README's command lines (a code block's, indented by four blanks) that
// start with `start`, each split into its words.
std::vector<std::vector<std::string>> readmeCommands(const std::string &start)
{
    std::vector<std::vector<std::string>> commands;
    std::istringstream lines(readme());
    std::string line;
    while (std::getline(lines, line)) {
        if (!startsWith(line, "    " + start))
            continue;
        std::istringstream words(line);
        std::vector<std::string> command;
        for (std::string word; words >> word;)
            command.push_back(word);
        commands.push_back(command);
    }
    return commands;
}

// Runs a README command line in `checkout`, the folder that holds the
// program's folder "build": the program it starts is this checkout's
// (./scripts/... in the sources, build/... in this build tree), its other
// words stay as written. Its standard output, and a test failure when it
// fails.
std::string runReadmeCommand(std::vector<std::string> command, const std::string &checkout)
{
    std::string &program = command.front();
    if (startsWith(program, "./"))
        program = vltest::sourceDir() + program.substr(1);
    else if (startsWith(program, "build/"))
        program = vltest::buildDir() + program.substr(5);
    vltest::ProcessOptions options;
    options.workDir = checkout;
    const vltest::ProcessResult result = vltest::runProcess(command, options);
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.err << result.out;
    return result.out;
}

long long steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The host's report that the user tokens connected number `count`, made
// after `since`.
std::string waitForUserTokens(ProgramRun &run, int count, long long since)
{
    const std::string prefix = "EVENT\ttoken-count\t" + std::to_string(count) + "\t";
    return run.waitForLine(
        [&](const std::string &l) { return startsWith(l, prefix) && ProgramRun::timeOf(l) > since; }, 60000);
}

std::string endDate(const std::string &certificateFile)
{
    return vltokentest::peerOpenssl({"x509", "-in", certificateFile, "-noout", "-enddate"}).out;
}

TEST(AdminRequest, TheReadmesStepsFromTheRequestToAFullInitialisation)
{
    const std::vector<std::vector<std::string>> unplug = readmeCommands("build/vltoken unplug ");
    const std::vector<std::vector<std::string>> answer = readmeCommands("./scripts/answer-admin-request.sh ");
    const std::vector<std::vector<std::string>> plug = readmeCommands("build/vltoken plug ");
    ASSERT_EQ(unplug.size(), kUserBusSerials.size()) << "the README's lines that unplug the user tokens";
    ASSERT_EQ(answer.size(), 1u) << "the README's line that answers the request";
    ASSERT_EQ(plug.size(), kUserBusSerials.size()) << "the README's lines that plug the user tokens in";

    vltokentest::PrivateTokenBus bus;
    vlprogramtest::XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    ProgramFolder folder(vlprogramtest::hostProgram(), "build");
    const std::string checkout = std::filesystem::path(folder.dir()).parent_path().string();

    ProgramRun run(folder, vlprogramtest::firstRunOnXServer(folder, x, "admin-request"));
    vlprogramtest::CloseAtEnd closeAtEnd(run);
    ASSERT_FALSE(run.waitForEvent("database-connected", 120000).empty()) << run.errorOutput();
    ASSERT_FALSE(waitForUserTokens(run, 3, 0).empty()) << run.errorOutput();

    // The request: the administrator token alone connected, formatted anew.
    long long since = steadyNow();
    for (const std::vector<std::string> &command : unplug)
        runReadmeCommand(command, checkout);
    ASSERT_FALSE(waitForUserTokens(run, 0, since).empty()) << bus.list();
    vlprogramtest::step(run, "page 1", "admin-1-page");
    run.send("dialog-click Pkcs10RequestForm createRequestBtn");
    run.send("click formatAndRequestCertBtn");
    // The page asks first whether to format the administrator token again;
    // the host says yes. Taken here, this box is not the run's later.
    const std::string question =
        run.waitForLine([](const std::string &l) { return startsWith(l, "BOX\t"); }, 60000);
    EXPECT_NE(question.find("уже является токеном Администратора"), std::string::npos) << question;
    EXPECT_EQ(vlprogramtest::waitForModals(run), "") << vlprogramtest::transcript(run);
    const std::vector<std::string> requested = vlprogramtest::fields(run.waitForEvent("admin-request", 120000));
    ASSERT_GE(requested.size(), 4u) << vlprogramtest::transcript(run);
    ASSERT_EQ(requested[2], "1") << requested[3];
    run.send("shot admin-2-request-written");

    // The demo CA's answer, as the README has it given.
    std::string certificate = runReadmeCommand(answer.front(), checkout);
    while (!certificate.empty() && certificate.back() == '\n')
        certificate.pop_back();
    ASSERT_EQ(std::filesystem::path(certificate).parent_path(), std::filesystem::path(folder.dir()))
        << "the answer beside the request: " << certificate;
    ASSERT_TRUE(std::filesystem::is_regular_file(certificate)) << certificate;

    run.send("choose-file writeCertIntoTokenBtn " + certificate);
    EXPECT_EQ(vlprogramtest::waitForModals(run), "") << vlprogramtest::transcript(run);
    const std::vector<std::string> imported = vlprogramtest::fields(run.waitForEvent("admin-import", 120000));
    ASSERT_GE(imported.size(), 4u) << vlprogramtest::transcript(run);
    ASSERT_EQ(imported[2], "1") << imported[3];
    run.send("shot admin-3-certificate-imported");

    // A full initialisation of the user tokens with the new certificate.
    since = steadyNow();
    for (const std::vector<std::string> &command : plug)
        runReadmeCommand(command, checkout);
    ASSERT_FALSE(waitForUserTokens(run, 3, since).empty()) << bus.list();
    vlprogramtest::step(run, "page 0", "01-started");
    const std::string result = vlprogramtest::runFullInitialisation(run, folder.file("demo"), {"12345678"});
    run.send("close");
    EXPECT_EQ(run.waitForExit(60000), 0) << run.errorOutput();
    ASSERT_FALSE(result.empty()) << run.errorOutput();
    std::vector<QString> serials;
    for (const std::string &busSerial : kUserBusSerials)
        serials.push_back(vltokentest::decimalSerial(busSerial));
    EXPECT_EQ(run.boxes().back(), vlprogramtest::successLines(serials));

    // The answer is the token's certificate now, it ends when the demo CA
    // does, and each user certificate chains through it, the demo CA and
    // the demo root.
    vltest::TempDir dir;
    const std::string admin = vlprogramtest::adminCertificatePem(kAdminBusSerial, dir);
    EXPECT_EQ(admin, vltest::readFile(certificate));
    const std::string demo = folder.file("demo");
    EXPECT_EQ(endDate(certificate), endDate(demo + "/ca.pem"));
    vltest::writeFile(dir.file("chain.pem"), vltest::readFile(demo + "/ca.pem") + vltest::readFile(certificate));
    for (const std::string &busSerial : kUserBusSerials)
        for (const std::string &id : workflowstest::tokenObjects(busSerial).certificateIds) {
            const std::string verdict = workflowstest::verifyCertificate(
                workflowstest::readCertificate(busSerial, id), demo + "/root.pem", dir.file("chain.pem"));
            EXPECT_NE(verdict.find(": OK"), std::string::npos) << busSerial << " " << id << ": " << verdict;
        }

    // The key the README names is the demo CA's, readable by its owner alone.
    const std::string key = vltokentest::tokenFixturePath("ca.key");
    const std::string named = "build" + key.substr(vltest::buildDir().size());
    EXPECT_NE(readme().find("`" + named + "`"), std::string::npos) << named;
    struct stat status {};
    ASSERT_EQ(::stat(key.c_str(), &status), 0) << key;
    EXPECT_EQ(status.st_mode & 077, 0u) << key;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);  // for QProcess
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
