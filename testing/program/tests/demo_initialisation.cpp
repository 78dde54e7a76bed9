/*
 * Drives the workstation program through its test host: commands go out as text lines, and the
 * host's EVENT and BOX lines tell what became of them. The full initialisation builds on two
 * smaller waits, one for the host having taken a command and one for its dialog steps having
 * ended, and each load must end before the next begins. Failures come back as text or as an empty
 * result, so that callers can put them into their own messages.
 */
#include "testing/program/tests/demo_initialisation.h"

#include "testing/process.h"
#include "workflows/tests/run_judges.h"

#include <gtest/gtest.h>

namespace vlprogramtest {

RunOptions firstRunOnXServer(const ProgramFolder &folder, const XServer &x, const std::string &shotArea)
{
    RunOptions options;
    options.launcher = firstRunLauncher(folder, /*startPrintServer=*/true);
    options.env["DISPLAY"] = x.display();
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["VL_HOST_SHOT_AREA"] = shotArea;
    options.env["VL_HOST_SHOTS"] = "message";
    // A CUPS_SERVER set where the test runs would otherwise be inherited by the program.
    options.unsetEnv = {"CUPS_SERVER"};
    return options;
}

CloseAtEnd::~CloseAtEnd()
{
    run_.send("close");
    run_.waitForExit(30000);
}

// Searching backwards from position 0 can match only at the very start, so the rest of the line is
// not scanned.
bool startsWith(const std::string &line, const std::string &prefix) { return line.rfind(prefix, 0) == 0; }

std::string transcript(ProgramRun &run)
{
    std::string text;
    for (const std::string &line : run.lines())
        text += line + "\n";
    return text + run.errorOutput();
}

std::string waitForModals(ProgramRun &run)
{
    const std::vector<std::string> done = fields(run.waitForEvent("modals-done", kInitialisationMs));
    // An empty line from a wait that ran out also has too few fields, and so counts as a failure.
    if (done.size() < 4)
        return "the dialog steps did not end";
    return done[2] == "0" ? std::string() : done[3];
}

void step(ProgramRun &run, const std::string &command, const std::string &shot)
{
    run.send(command);
    // The host reports only the command's first word: "click uiLocker" is awaited as "click".
    const std::string name = command.substr(0, command.find(' '));
    run.waitForLine([&name](const std::string &l) { return l == "EVENT\tdone\t" + name; });
    run.send("shot " + shot);
}

std::string runFullInitialisation(ProgramRun &run, const std::string &demoFolder, const std::vector<std::string> &pins)
{
    const std::size_t boxesBefore = run.boxes().size();
    step(run, "click uiLocker", "02-unlocked");
    step(run, "click twoPinsBtn", "03-two-profiles");
    struct Load {
        const char *button, *file, *shot;
    };
    // What the README has an operator load: both CRLs, the image and the
    // list; the root and the CA are listed from the database already.
    for (const Load &load :
         {Load{"chooseCrlBtn", "root.crl", "04-root-crl"}, Load{"chooseCrlBtn", "ca.crl", "04-ca-crl"},
          Load{"chooseFirmwareBtn", "firmware.bin", "05-firmware"},
          Load{"openBsCmsBtn", "business-systems.cms", "06-business-systems"}}) {
        run.send(std::string("choose-file ") + load.button + " " + demoFolder + "/" + load.file);
        const std::string failures = waitForModals(run);
        EXPECT_EQ(failures, "") << load.file;
        // The expectation above does not end the function, so a failed load has to return before
        // the start is clicked.
        if (!failures.empty())
            return std::string();
        run.send(std::string("shot ") + load.shot);
    }
    const std::vector<std::string> boxes = run.boxes();
    EXPECT_EQ(boxes.size(), boxesBefore) << "a box before the start: " << boxes.back();

    // The PINs go ahead of the click, whose dialogs use them up in this order.
    for (const std::string &pin : pins)
        run.send("pin " + pin);
    run.send("click startTokenInitBtn");
    const std::string result =
        run.waitForLine([](const std::string &l) { return startsWith(l, "BOX\t"); }, kInitialisationMs);
    EXPECT_EQ(waitForModals(run), "");
    run.send("shot 07-initialised");
    return result;
}

std::string successLines(const std::vector<QString> &serials)
{
    std::string text;
    for (const QString &serial : serials)
        text += "Токен " + serial.toStdString() + ": Успешно проинициализирован.\n";
    return text;
}

std::string adminCertificatePem(const std::string &busSerial, const vltest::TempDir &dir)
{
    const workflowstest::ToolResult read = workflowstest::pkcs11Tool(
        busSerial, {"--read-object", "--type", "cert", "--label", "RuvevInitCertificate", "-o", dir.file("admin.der")});
    // The error takes the certificate's place, so a caller's comparison fails and shows the
    // reason.
    if (read.exitCode != 0)
        return "pkcs11-tool: " + read.err;
    return vltest::runProcess({"openssl", "x509", "-inform", "DER", "-in", dir.file("admin.der")}).out;
}

}  // namespace vlprogramtest
