#pragma once
// The workstation as a process of its own, for process tests and benchmarks:
// a folder that is one installation, and the program running from it.
//
// The program looks for settings.ini, its "logs" and the device-service
// helper beside itself, so each folder holds hard links (else copies) of the
// program and of telvoinithelper64; a symbolic link would not do, since the
// program's folder is found through it. The program is either the real one
// (build/telvoinit) or the test host (program_host.cpp), which runs the
// same start-up, reports what happens on its standard output and answers
// message boxes.
//
//     vltokentest::PrivateTokenBus bus;          // VLTOKEN_BUS for the child
//     vlprogramtest::ProgramFolder folder;
//     folder.writeStandardSettings();
//     vlprogramtest::ProgramRun run(folder);
//     ASSERT_FALSE(run.waitForEvent("database-connected").empty());
//     run.send("close");
//     EXPECT_EQ(run.waitForExit(), 0);
#include "testing/temp_dir.h"

#include <QProcess>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlprogramtest {

// build/testing/program/vl_program_host and build/telvoinit.
std::string hostProgram();
std::string workstationProgram();

class ProgramFolder {
public:
    // `subfolder`: the installation goes that path below the temporary
    // folder (made here), as a user's folders would hold it.
    explicit ProgramFolder(const std::string &program = hostProgram(), const std::string &subfolder = std::string());
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    const std::string &dir() const { return dir_; }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }
    std::string program() const { return program_; }
    // The single-instance lock's folder of the runs from here: "instance",
    // private, made on first use.
    std::string instanceFolder() const;

    // A fresh SQLite database made from sql/ ("telvoinit.db" here) and its
    // connection string; made on first use.
    const std::string &databaseConnectionString();
    // SQL through the sqlite3 command; one line per row, fields '|'-separated.
    std::string query(const std::string &sql);

    // settings.ini with exactly this text.
    void writeSettings(const std::string &ini) const;
    // settings.ini naming this folder's database, the CA host of the test
    // PKI, quick token time-outs, and then `extra`.
    void writeStandardSettings(const std::string &extra = std::string());

    // The files in "logs", by name (their names start with the time).
    std::vector<std::string> logFiles() const;
    // A log file's entries without their timestamps (header lines left out;
    // an entry that holds line breaks keeps them as '\n').
    std::vector<std::string> logEntries(const std::string &logFile) const;
    // The last entry of the newest log file; empty without one.
    std::string lastLogEntry() const;

    // Processes whose program is this folder's helper.
    std::vector<int> helperProcesses() const;
    // Waits until none runs; false when one still does after the time.
    bool waitUntilNoHelper(int timeoutMs = 5000) const;

    // The demo tokens of a fresh workstation on the bus VLTOKEN_BUS names,
    // with the demo root and CA in this folder's database (vl_demo_tokens:
    // the administrator token ready for use and `userTokens` user tokens).
    void makeDemoTokens(int userTokens);

private:
    vltest::TempDir tmp_;
    std::string dir_;
    std::string program_;
    std::string connectionString_;
};

// The command that runs the rest of its arguments in a mount namespace of
// their own where the folder's instanceFolder() stands in for the user's
// ~/.cache (or, for a user without a home, /run/user/<uid>), where the
// single-instance lock is kept (single_instance.h): runs of the program's
// own lock folders, the real program's always, meet only runs from the same
// folder, not other tests nor the user's own workstation, whatever ~/.cache
// is on the machine (a link, a folder others can write into).
std::vector<std::string> instanceLockLauncher(const ProgramFolder &folder);

// A RunOptions::launcher that takes the folder through scripts/run.sh's
// first-run steps (database, settings.ini, demo tokens, demo folder) before
// the program starts; with `startPrintServer`, also run.sh's private print
// server, which stops once the program has ended.
std::vector<std::string> firstRunLauncher(const ProgramFolder &folder, bool startPrintServer);

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;
    // The test host's single-instance lock in the folder's instanceFolder()
    // alone. False: the program's own lock folders, through
    // instanceLockLauncher as for the real program.
    bool ownInstanceLock = true;
    // A command the program runs under, its path the last argument (e.g. a
    // shell script that prepares the folder first and ends with "$@").
    std::vector<std::string> launcher;
    // The program's own arguments.
    std::vector<std::string> arguments;
};

// One run of the folder's program. The destructor kills it if it still runs.
class ProgramRun {
public:
    explicit ProgramRun(ProgramFolder &folder, RunOptions options = RunOptions());
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    // Waits until a line that satisfies the condition has been read (also
    // one read earlier and not yet returned by a wait); returns it, or an
    // empty string after the time-out or the process's end.
    std::string waitForLine(const std::function<bool(const std::string &)> &condition, int timeoutMs = 30000);
    // "EVENT\t<name>..." and "STEP\t<name>..." lines.
    std::string waitForEvent(const std::string &name, int timeoutMs = 30000);
    std::string waitForStep(const std::string &name, int timeoutMs = 30000);
    // The first STEP line of that step read so far, whether a wait returned
    // it or not; empty when there is none.
    std::string stepLine(const std::string &name) const;
    // Sends one command line to the host.
    void send(const std::string &command);

    // The exit code (255 for main's -1); nothing when the process did not
    // end in time (it is killed then) or crashed.
    std::optional<int> waitForExit(int timeoutMs = 30000);
    void killHard();  // SIGKILL, and waits for the end
    qint64 pid() const;

    // Everything read from standard output so far, line by line.
    const std::vector<std::string> &lines() const { return lines_; }
    // The texts of the message boxes the host reported, in order.
    std::vector<std::string> boxes() const;
    // The global log's entries as the host reported them when shut-down
    // had finished (LOG lines).
    std::vector<std::string> reportedLog() const;
    // The steady-clock time (ns) the line carries as its last field.
    static long long timeOf(const std::string &line);
    std::string errorOutput();

private:
    void readAvailable();
    // One field of every line of that kind, line breaks restored.
    std::vector<std::string> fieldOfLines(const std::string &kind, std::size_t field) const;

    QProcess process_;
    std::vector<std::string> lines_;
    std::vector<bool> returned_;  // by a wait, per line
    std::string partial_;
    std::string errors_;
};

// Splits a host line into its tab-separated fields.
std::vector<std::string> fields(const std::string &line);

}  // namespace vlprogramtest
