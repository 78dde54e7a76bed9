// run.sh's print server (scripts/print-server.sh) in the session an
// operator may have: many desktops set LC_MESSAGES, or LANG alone, to the
// operator's language, whether or not that locale is generated, and the
// CUPS tools word their answers in it. The server must start, take an
// envelope, and write it before it stops, whatever the session speaks.
#include "testing/cups/private_cupsd.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace vltest;

namespace {

// run.sh's steps: the print server started for the program's folder, one
// envelope printed to it, and the stop that run.sh's exit runs. The state
// folder is printed, for the test to see it gone.
const char kPrintServerSteps[] = R"(
set -euo pipefail
root=$1 dir=$2
source "$root/scripts/print-server.sh"
start_print_server "$dir" >/dev/null
echo "$print_server_state"
printf 'PIN 12345678' | lp -d Envelopes -o raw -t 'Envelope of token 17' >/dev/null
)";

struct Session {
    const char *name;
    std::map<std::string, std::string> env;  // set; every other locale variable is unset
};

void PrintTo(const Session &s, std::ostream *out) { *out << s.name; }

const std::vector<std::string> kLocaleVariables{"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"};

class PrintServer : public ::testing::TestWithParam<Session> {};

TEST_P(PrintServer, StartsTakesAnEnvelopeAndWritesItBeforeItStops) {
    TempDir program;
    ProcessOptions options;
    options.unsetEnv = {"CUPS_SERVER"};
    if (!GetParam().env.empty())
        options.unsetEnv.insert(options.unsetEnv.end(), kLocaleVariables.begin(), kLocaleVariables.end());
    options.env = GetParam().env;
    const ProcessResult run = runProcess({"bash", "-c", kPrintServerSteps, "run", sourceDir(), program.path()}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::string state = run.out;
    if (!state.empty() && state.back() == '\n') state.pop_back();
    ASSERT_FALSE(state.empty());
    EXPECT_FALSE(std::filesystem::exists(state)) << "the scheduler was not stopped";
    const std::vector<PrintedJob> jobs = deliveredJobs(program.file("printed-envelopes"));
    ASSERT_EQ(jobs.size(), 1u) << run.err;
    EXPECT_EQ(jobs[0].data, "PIN 12345678");
    EXPECT_EQ(jobs[0].title, "Envelope of token 17");
}

// The first: the session the test runs in, whatever scripts/test.sh chose.
// scripts/install-deps.sh generates ru_RU.UTF-8 and de_DE.UTF-8 but no
// French locale, which CUPS speaks as well.
INSTANTIATE_TEST_SUITE_P(
    Sessions, PrintServer,
    ::testing::Values(Session{"AsTheTestRuns", {}},
                      Session{"RussianMessages", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}},
                      Session{"GermanMessages", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}},
                      Session{"RussianMessagesUnderLcAllC", {{"LC_ALL", "C"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}},
                      Session{"FrenchMessagesNotGenerated", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}},
                      Session{"RussianLang", {{"LANG", "ru_RU.UTF-8"}}},
                      Session{"GermanLang", {{"LANG", "de_DE.UTF-8"}}}),
    [](const ::testing::TestParamInfo<Session> &info) { return std::string(info.param.name); });

}  // namespace
