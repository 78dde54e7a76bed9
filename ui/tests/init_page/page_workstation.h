#pragma once
// A workstation for the initialisation page's tests, and the page built on
// it as the program's start-up builds it.
//
// One test program is one workstation: the token process (private token bus,
// engine, token module, monitor; testing/tokens), settings.ini and "logs"
// beside the program (each page test program has a folder of its own), a
// SQLite database made from sql/ that holds the bank's root and CA
// certificates and two business systems, the private CUPS scheduler of
// vl_use_private_cupsd (queue "Envelopes"), and an administrator token
// "RuvevInit" whose certificate the bank's CA issued for ten years.
//
//     const auto *const workstation = pagetest::installPageWorkstation();
//
//     TEST(InitPage, StartsLocked) {
//         pagetest::PageUnderTest started;           // settings.ini as it stands
//         InitTokensView &page = started.page();
//         ...
//     }
//
// PageUnderTest does what start-up does for the page: the page is made, the
// settings are read (their signals reach it), the monitor reports the
// administrator token, the database thread fetches the certificates and
// business systems; it then waits until the first certificate checks have
// ended. Its destructor closes the page and stops the database thread.
#include "testing/temp_dir.h"
#include "testing/test_databases.h"
#include "testing/tokens/token_testing.h"

#include <QString>
#include <QVariant>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class InitTokensView;
class ValidationRunner;

namespace pagetest {

inline constexpr char kPrinterName[] = "Envelopes";
inline constexpr char kAdminUserPin[] = "12345678";
// Days the administrator certificate is valid: beyond 36 months and the
// warning period, so that its row is valid.
inline constexpr int kAdminCertificateDays = 3650;

class PageWorkstation : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static PageWorkstation &current();

    vltokentest::PrivateTokenBus &tokens() { return vltokentest::TokenProcess::current().tokens(); }
    vltest::TestDatabase &database() { return *database_; }
    // The administrator token in use (plugged unless a test took it out).
    QString adminSerial() const;
    QString adminCertificate() const;
    // A folder of the workstation's own for the files tests make.
    const vltest::TempDir &files() const { return *files_; }
    // A Certificates row of the certificate file, as the bank's database
    // holds its roots (type 3) and CA certificates (type 4).
    void insertCertificate(const std::string &file, int type);

    // The folder of settings.ini and "logs": the program's own.
    static std::string programDir();
    static std::string settingsPath();

    // Writes settings.ini as an administrator would: the database, the
    // printer "Envelopes" (raw, IBM866), short token time-outs, paramset A,
    // then `extra` (INI text, sections included) appended.
    void writeSettings(const std::string &extra = std::string());
    // Changes one value of settings.ini ("Group/Key"), as an administrator would.
    void changeSetting(const QString &key, const QVariant &value);

    // Takes the administrator token out and back, so that the monitor reports
    // it to the pages that exist now; waits until it is registered again.
    void replugAdminToken();
    void unplugAdminToken();
    void plugAdminToken();

    // A user token of the supported model with the firmware verification
    // key and a short restart delay; waits until the monitor has it and
    // returns its serial as the workstation knows it (10 digits).
    QString createUserToken(const std::string &busSerial);
    // Unplugs every plugged user token and waits until the monitor lists none.
    void unplugUserTokens();

    // Uses an administrator token whose certificate the bank's CA issued for
    // that many days (made on first use): the one in use is unplugged, this
    // one plugged in. kAdminCertificateDays is the token of the start.
    void useAdminToken(int certificateDays);

private:
    struct AdminToken {
        std::string busSerial;
        QString serial;
        QString certificate;
    };
    bool isAdminBusSerial(const std::string &busSerial) const;

    std::unique_ptr<vltest::SqliteTestDatabase> database_;
    std::unique_ptr<vltest::TempDir> files_;
    std::map<int, AdminToken> admins_;  // by certificate days
    int adminInUse_ = kAdminCertificateDays;
};

// Installs the token process (monitor on, device service as asked) and the
// workstation; call once, at namespace scope.
PageWorkstation *installPageWorkstation(bool startDeviceService = false);

// The page as start-up builds it (see above), shown, with the workstation's
// style sheet.
class PageUnderTest {
public:
    struct Options {
        // Replug the administrator token after the page is made, so that it
        // hears of the token (as at start-up, when the monitor's first scan
        // reports it).
        bool adminTokenPresent = true;
    };

    PageUnderTest();
    explicit PageUnderTest(Options options);
    ~PageUnderTest();
    PageUnderTest(const PageUnderTest &) = delete;
    PageUnderTest &operator=(const PageUnderTest &) = delete;

    InitTokensView &page() { return *page_; }
    ValidationRunner *checks();
    // Waits until no certificate check runs or waits to run.
    bool waitForChecks(int timeoutMs = 20000);

private:
    InitTokensView *page_ = nullptr;
};

}  // namespace pagetest
