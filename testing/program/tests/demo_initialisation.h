#pragma once
// A full initialisation on the first page as the README has an operator run
// it on what the first run made, with clicks and keys only, through the
// test host's commands (program_host.cpp).
#include "testing/program/program_run.h"
#include "testing/program/x_server.h"
#include "testing/temp_dir.h"

#include <QString>

#include <string>
#include <vector>

namespace vlprogramtest {

// The options of the program of `folder` started as run.sh starts it on
// its first run (its first-run steps and its own print server), on the X
// server, its pictures in the area `shotArea`.
RunOptions firstRunOnXServer(const ProgramFolder &folder, const XServer &x, const std::string &shotArea);

// Closes the program however the test ends, so that the first-run
// launcher's shell stops the print server it started.
class CloseAtEnd {
public:
    explicit CloseAtEnd(ProgramRun &run) : run_(run) {}
    ~CloseAtEnd();
    CloseAtEnd(const CloseAtEnd &) = delete;
    CloseAtEnd &operator=(const CloseAtEnd &) = delete;

private:
    ProgramRun &run_;
};

// The bus serials of the tokens that run.sh's first run plugs in: the
// administrator token and three user tokens.
inline constexpr char kAdminBusSerial[] = "0A0D0001";
inline const std::vector<std::string> kUserBusSerials{"0B0D0001", "0B0D0002", "0B0D0003"};

// How long a dialog step, or an initialisation, may take.
constexpr int kInitialisationMs = 240000;

bool startsWith(const std::string &line, const std::string &prefix);

// What the host reported so far, line by line, and its error output: for
// the message of a step that failed.
std::string transcript(ProgramRun &run);

// The outcome of the host's dialog steps: the failures it reported, empty
// when none.
std::string waitForModals(ProgramRun &run);

// Sends the command, waits until the host has taken it, and saves the
// window as the picture `shot`.
void step(ProgramRun &run, const std::string &command, const std::string &shot);

// On the first page: unlocked, two PIN profiles, both CRLs, the firmware
// image and the business-system list of the demo folder loaded through the
// page's dialogs (no box may come meanwhile), then the start, each PIN
// dialog answered with the next of `pins`. Pictures 02-unlocked to
// 07-initialised. Returns the host's line of the box that ended the run
// (the first box line that no wait returned yet), empty when none came; a
// step that failed is a test failure.
std::string runFullInitialisation(ProgramRun &run, const std::string &demoFolder,
                                  const std::vector<std::string> &pins);

// The text of the box that ends a run in which these tokens were all
// initialised.
std::string successLines(const std::vector<QString> &serials);

// The administrator certificate as pkcs11-tool reads it off its token, PEM
// (pkcs11-tool's error when it cannot read it), by way of a file in `dir`.
std::string adminCertificatePem(const std::string &busSerial, const vltest::TempDir &dir);

}  // namespace vlprogramtest
