#pragma once
// A workstation for a test program or a benchmark: everything a workflow
// reaches, real and private to the process.
//
//   - the token process (testing/tokens/token_process.h): a private token
//     bus, the engine, the token module, the token monitor and, unless told
//     otherwise, the real device-service helper;
//   - a fresh database made from sql/ (SQLite, or PostgreSQL on the test
//     cluster: VL_TEST_DBMS=postgresql), reached by the DatabaseAccessor
//     through ODBC exactly as the program does: settings.ini beside the
//     program names it, Settings::readSettings hands it over, the
//     accessor's thread connects.
//
// Settings, the token monitor, the database accessor and the global log
// live as long as the process, and settings.ini, "logs" and the request
// file lie beside the program: so one program is one workstation, and each
// program that uses this needs an output folder of its own (the workflow
// tests' CMakeLists gives every program one).
//
//     const auto *const workstation = vlworkstationtest::installWorkstation();
//
// installs the token process and this, in that order (GoogleTest sets
// environments up in order and tears them down in reverse). The
// initialisation's workstation (testing/init_run/init_process.h) is this
// one with a spooler and a ready administrator token.
#include "testing/test_databases.h"
#include "testing/tokens/token_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlworkstationtest {

struct WorkstationOptions {
    // "sqlite" or "postgresql"; empty: VL_TEST_DBMS, else "sqlite".
    std::string dbms;
    // Certificate/CaHost in settings.ini: the host every request names.
    std::string caHost = "ca.workstation.test";
    // KeyPairParameters/AdminKeyPairParamset and UserKeyPairParamset.
    std::string paramset = "A";
    // Appended to the database connection string as PWD, so that tests can
    // look for it where it must not appear (the logs); empty: none. The
    // test databases do not ask for it.
    std::string databasePassword;
    // More of settings.ini (whole groups), written after the workstation's.
    std::string moreSettings;
    bool startDeviceService = true;
    // See vltokentest::TokenProcessOptions.
    std::function<void()> libraryReady;
};

class Workstation : public ::testing::Environment {
public:
    explicit Workstation(WorkstationOptions options);
    ~Workstation() override;
    // Makes this the current workstation.
    void SetUp() override;
    void TearDown() override;

    static Workstation &current();

    vltokentest::PrivateTokenBus &tokens();
    vltest::TestDatabase &database() { return *database_; }
    const std::string &dbms() const { return dbms_; }
    const WorkstationOptions &options() const { return options_; }

    // A user token of the supported model that checks firmware with the
    // firmware fixtures' key, restarts in `restartDelayMs` and takes the
    // given extra `vltoken create` options; waits until the monitor has
    // registered it and returns its serial as the workstation knows it.
    QString createUserToken(const std::string &busSerial, std::vector<std::string> options = {},
                            int restartDelayMs = 100);
    // Unplugs every token that is plugged in but those of `keep`, and waits
    // until the monitor lists no user token.
    void unplugTokens(const std::vector<std::string> &keep = {});

    // Cuts the accessor off its database for the rest of the process, as a
    // database that goes down does (nothing reconnects): every later write
    // fails.
    void takeDatabaseDown();

    // The folder of settings.ini, "logs" and the request file: the
    // program's own folder.
    static std::string programDir();
    static std::string logsDir();
    // The names of the files in "logs", sorted.
    static std::vector<std::string> logFiles();
    // The names of the files in "logs" that are not in `before`.
    static std::vector<std::string> newLogFiles(const std::vector<std::string> &before);
    static std::string readLogFile(const std::string &name);

private:
    WorkstationOptions options_;
    std::string dbms_;
    std::unique_ptr<vltest::TestDatabase> database_;
};

// While it lives, "logs" beside the program is a plain file, so no log file
// can be written (permissions would not stop root). The folder and the files
// in it before are gone; the next log written makes it again.
class UnwritableLogs {
public:
    UnwritableLogs();
    ~UnwritableLogs();
    UnwritableLogs(const UnwritableLogs &) = delete;
    UnwritableLogs &operator=(const UnwritableLogs &) = delete;
};

// The token process's options for a workstation with these options.
vltokentest::TokenProcessOptions tokenProcessOptions(const WorkstationOptions &options);

// Installs the token process and a Workstation; call once, at namespace
// scope.
Workstation *installWorkstation(WorkstationOptions options = {});

}  // namespace vlworkstationtest
