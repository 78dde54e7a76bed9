// The initialisation page's validation passes as the page runs them: the CA,
// root and CRL tables checked by the page's validators, each table on a task
// thread of an executor, the snapshot taken when a pass starts, while the
// GUI thread changes the tables, asks for more passes and stops them (also
// run under ThreadSanitizer).
#include "services/tests/gate.h"
#include "ui/cert_table_model.h"
#include "ui/certificate_validators.h"
#include "ui/crl_table_model.h"
#include "ui/tests/model_checks.h"
#include "ui/tests/test_settings.h"
#include "ui/tests/validation_fixtures.h"
#include "ui/validation_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using servicestest::Gate;
using uitest::validationCertificate;
using uitest::validationFixturePath;

namespace {

const QString kAdminSerial = "0011259375";

// Processes events until the condition holds, reading the tables as the
// views would; false after the time-out.
bool settle(const std::function<bool()> &condition, const std::vector<const QAbstractItemModel *> &models,
            int timeoutMs = 20000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (const QAbstractItemModel *model : models)
            uitest::readEveryCell(*model);
    }
    return true;
}

// The page's tables, validators and runner, wired as the page wires them.
class ValidationRunnerTest : public ::testing::Test {
protected:
    ValidationRunnerTest()
        : validators([this](const QString &) { ++failureBoxes; }), runner(cas, roots, crls)
    {
        validators.installRootChecks(roots);
        validators.installCaChecks(cas);
        validators.installCrlCheck(crls);
        roots.setCheckEnabled(true);
        cas.setCheckEnabled(true);
        crls.setCheckEnabled(true);
        QObject::connect(&runner, &ValidationRunner::passStarted, [this] {
            ++started;
            validators.setSnapshot(snapshotOf(roots, cas, crls, 30, true));
        });
        QObject::connect(&runner, &ValidationRunner::passFinished, [this] { ++finished; });
        QObject::connect(&runner, &ValidationRunner::passEnded, [this] { ++ended; });
    }

    bool settled(const std::function<bool()> &condition) { return settle(condition, {&roots, &cas, &crls}); }
    bool idle()
    {
        return settled([this] { return !runner.isRunning() && !runner.hasPendingRequest() && ended == started; });
    }
    void addTables()
    {
        roots.addFromFile(validationFixturePath("root.pem"), false);
        cas.addCertificate(validationCertificate("admin", kAdminSerial), true);
        for (const char *name : {"ca", "ca_35m", "ca_warn"})
            cas.addFromFile(validationFixturePath(std::string(name) + ".pem"), false);
        crls.addFromFile(validationFixturePath("root_empty.pem"));
    }
    // A root check after the page's that holds its pass until `release`
    // opens (the first `times` calls; all of them when negative) and opens
    // `entered` when it holds.
    void holdRootChecks(int times)
    {
        holds = times;
        roots.addValidator(
            [this](const QByteArray &) {
                if (holds.load() != 0) {
                    --holds;
                    entered.open();
                    EXPECT_TRUE(release.waitOpen());
                }
                return Valid;
            },
            "held");
    }
    int statusOf(const CertTableModel &model, const std::string &name) const
    {
        const QString thumbprint = validationCertificate(name).thumbprint;
        for (int i = 0; i < model.rowCount(); ++i)
            if (model.row(i).certificate.thumbprint == thumbprint)
                return model.row(i).status;
        return -1;
    }

    std::atomic<int> failureBoxes{0};
    Gate entered;
    Gate release;
    std::atomic<int> holds{0};
    uitest::TestSettings settings;
    CertTableModel roots{settings};
    CertTableModel cas{settings};
    CrlTableModel crls;
    CertificateValidators validators;
    ValidationRunner runner;
    int started = 0;
    int finished = 0;
    int ended = 0;
};

TEST_F(ValidationRunnerTest, APassChecksEveryTable)
{
    addTables();
    runner.request();
    ASSERT_TRUE(idle());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(statusOf(roots, "root"), Valid);
    EXPECT_EQ(statusOf(cas, "admin"), Valid);
    EXPECT_EQ(statusOf(cas, "ca"), Valid);
    EXPECT_EQ(statusOf(cas, "ca_35m"), Valid) << "not on the administrator certificate's chain";
    EXPECT_EQ(statusOf(cas, "ca_warn"), Valid);
    EXPECT_EQ(crls.row(0).status, CrlTableModel::IssuerKnown);
    EXPECT_EQ(failureBoxes, 0);
}

TEST_F(ValidationRunnerTest, RequestsDuringAPassGiveOneFreshPassAfterIt)
{
    holdRootChecks(1);
    addTables();
    runner.request();
    ASSERT_TRUE(settled([&] { return entered.waitOpen(std::chrono::milliseconds(0)); }));
    for (int i = 0; i < 3; ++i)
        runner.request();
    EXPECT_TRUE(runner.hasPendingRequest());
    release.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(started, 2);
    EXPECT_EQ(finished, 2);
}

TEST_F(ValidationRunnerTest, ARequestFromTheEndOfAPassIsServed)
{
    addTables();
    bool askedAgain = false;
    QObject::connect(&runner, &ValidationRunner::passFinished, [&] {
        if (!askedAgain) {
            askedAgain = true;
            // As a table change in the page's end handler would.
            runner.request();
        }
    });
    runner.request();
    ASSERT_TRUE(idle());
    EXPECT_EQ(started, 2);
    EXPECT_EQ(finished, 2);
}

TEST_F(ValidationRunnerTest, TableChangesDuringPassesEndCheckedAgainstTheLastTables)
{
    addTables();
    runner.request();
    // Changes while passes run: each asks for a pass, as the page's table
    // signals do; the last pass sees the tables as they end up.
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(settled([&] { return runner.isRunning() || started > round; }));
        if (round % 2 == 0) {
            cas.addCertificate(validationCertificate("admin_35m", kAdminSerial), true);
            crls.addFromFile(validationFixturePath("other_empty.pem"));
        } else {
            cas.removeByTokenSerial(kAdminSerial);
            crls.removeRows(crls.rowCount() - 1, 1);
        }
        runner.request();
    }
    ASSERT_TRUE(idle());
    // The last change removed the administrator rows and the unknown CRL.
    EXPECT_EQ(statusOf(cas, "ca_35m"), Valid);
    EXPECT_EQ(statusOf(cas, "admin_35m"), -1);
    EXPECT_TRUE(cas.allValid());
    EXPECT_TRUE(crls.allValid());
    EXPECT_EQ(finished, started);

    // And back: the administrator row binds ca_35m to the 36 months.
    cas.addCertificate(validationCertificate("admin_35m", kAdminSerial), true);
    runner.request();
    ASSERT_TRUE(idle());
    EXPECT_EQ(statusOf(cas, "ca_35m"), Expiring);
}

TEST_F(ValidationRunnerTest, StopInterruptsAPassAndWaitsForIt)
{
    holdRootChecks(-1);
    addTables();
    runner.request();
    ASSERT_TRUE(settled([&] { return entered.waitOpen(std::chrono::milliseconds(0)); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.open();
    });
    runner.stop();
    releaser.join();
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(finished, 0) << "an interrupted pass does not end";
    EXPECT_EQ(statusOf(roots, "root"), CertTableModel::CheckingStatus) << "no row reads as checked";
    runner.request();
    EXPECT_FALSE(runner.isRunning()) << "a stopped runner starts nothing";
}

TEST_F(ValidationRunnerTest, StopNeverWaitsForTheGuiThread)
{
    addTables();
    // Stopped at once, and after a few events: the executor may be waiting
    // for its start or end call in the GUI thread, which waits in stop().
    for (int events = 0; events < 12; ++events) {
        uitest::TestSettings ownSettings;
        CertTableModel ownRoots{ownSettings};
        CertTableModel ownCas{ownSettings};
        CrlTableModel ownCrls;
        validators.installRootChecks(ownRoots);
        ownRoots.setCheckEnabled(true);
        ownRoots.addFromFile(validationFixturePath("root.pem"), false);
        ValidationRunner own(ownCas, ownRoots, ownCrls);
        own.request();
        for (int i = 0; i < events; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            QCoreApplication::processEvents();
        }
        own.stop();
        EXPECT_FALSE(own.isRunning());
    }
}

}  // namespace
