#pragma once
// A workstation ready for initialisation runs, in a test program or a
// benchmark: everything a run reaches, real and private to the process.
//
//   - the workstation of testing/workstation/workstation_process.h: the
//     token process (a private token bus, the engine, the token module, the
//     token monitor and the real device-service helper) and a fresh
//     database (SQLite, or PostgreSQL on the test cluster:
//     VL_TEST_DBMS=postgresql) reached through settings.ini as the program
//     reaches it;
//   - the resource bundle (the envelope template);
//   - a file spooler in place of the print spooler, knowing the printer
//     "Envelopes";
//   - the administrator token "RuvevInit" on the bus, prepared as the
//     preparation page and the bank's CA do (testing/tokens/token_fixtures.h).
//
// Settings, the token monitor, the database accessor and the global log
// live as long as the process, and settings.ini and "logs" lie beside the
// program: so one program is one workstation, and each program that uses
// this needs an output folder of its own.
//
//     const auto *const process = vlinittest::installInitProcess();
//
// installs the application object, the token process and this, in that
// order (GoogleTest sets environments up in order and tears them down in
// reverse).
#include "platform/spooler/file_spooler.h"
#include "testing/test_databases.h"
#include "testing/tokens/token_process.h"
#include "testing/workstation/workstation_process.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <functional>
#include <vector>

namespace vlinittest {

struct InitProcessOptions {
    // "sqlite" or "postgresql"; empty: VL_TEST_DBMS, else "sqlite".
    std::string dbms;
    // Appended to the database connection string, so that tests can look
    // for it where it must not appear (the logs). The test databases do not
    // ask for it.
    std::string databasePassword = "Pw-d0-not-log-7413";
    bool startDeviceService = true;
    // See vltokentest::TokenProcessOptions.
    std::function<void()> libraryReady;
};

// The printer the file spooler knows.
inline constexpr char kPrinterName[] = "Envelopes";
// The factory PINs the bus gives new tokens, and the administrator's PIN.
inline constexpr char kFactoryUserPin[] = "12345678";
inline constexpr char kFactoryAdminPin[] = "87654321";
inline constexpr char kAdminUserPin[] = "12345678";
inline constexpr char kAdminBusSerial[] = "0A0D0001";

class InitProcess : public ::testing::Environment {
public:
    explicit InitProcess(InitProcessOptions options);
    ~InitProcess() override;
    void SetUp() override;
    void TearDown() override;

    static InitProcess &current();

    vltokentest::PrivateTokenBus &tokens() { return workstation_.tokens(); }
    vltest::TestDatabase &database() { return workstation_.database(); }
    const std::string &dbms() const { return workstation_.dbms(); }
    vlworkstationtest::Workstation &workstation() { return workstation_; }
    spooler::FileSpooler &spooler() { return *spooler_; }
    // Puts a fresh file spooler in place (forgetting documents and failures).
    void resetSpooler();

    // The administrator token's serial (10 digits) and certificate (PEM),
    // and a file with the intermediate CA and that certificate, for
    // `openssl verify -untrusted` and `openssl cms -certfile`.
    const QString &adminSerial() const { return adminSerial_; }
    const QString &adminCertificate() const { return adminCertificate_; }
    const std::string &adminChainFile() const { return adminChainFile_; }
    // Logs the administrator token in again (a full run logs it out).
    void logInAdminToken();

    // A user token of the supported model with the firmware verification
    // key, a short restart delay and the given extra `vltoken create`
    // options; waits until the monitor has registered it and returns its
    // serial as the workstation knows it.
    QString createUserToken(const std::string &busSerial, std::vector<std::string> options = {},
                            int restartDelayMs = 100);
    // Unplugs every user token that is plugged in and waits until the
    // monitor has dropped them all.
    void unplugUserTokens();

    // The folder of settings.ini and "logs": the program's own folder.
    static std::string programDir();
    static std::string logsDir();

private:
    InitProcessOptions options_;
    vlworkstationtest::Workstation workstation_;
    std::unique_ptr<spooler::FileSpooler> spooler_;
    QString adminSerial_;
    QString adminCertificate_;
    std::string adminChainFile_;
    std::unique_ptr<vltest::TempDir> scratch_;
};

// Installs the application object (a GUI one, for envelopes laid out with
// fonts), the token process (monitor and device service) and an
// InitProcess; call once, at namespace scope.
InitProcess *installInitProcess(InitProcessOptions options = {});

// The same outside a GoogleTest run (a benchmark): sets everything up now;
// stopInitProcess tears it down in reverse.
InitProcess *startInitProcess(InitProcessOptions options = {});
void stopInitProcess();

}  // namespace vlinittest
