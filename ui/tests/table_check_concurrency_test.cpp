// Validation passes of the certificate table with the checks on a worker
// thread while the GUI thread reads, removes rows and interrupts (also run
// under ThreadSanitizer). table_check_executor_test.cpp runs both tables
// through the executor as the initialisation page does.
#include "services/tests/gate.h"
#include "token/certificate.h"
#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"
#include "ui/tests/model_checks.h"
#include "ui/tests/table_fixtures.h"
#include "ui/tests/test_settings.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using servicestest::Gate;
using uitest::tableFixture;
using uitest::tableFixturePath;

namespace {

constexpr int kChecking = CertTableModel::CheckingStatus;

// Names of the three CA-table rows by their certificate's bytes.
class Rows {
public:
    Rows()
    {
        for (const char *name : {"root", "ca", "ca2"})
            byPem_[Certificate::fromFileData(tableFixture(std::string(name) + ".pem")).rawData.toUtf8()] = name;
    }
    std::string of(const QByteArray &pem) const { return byPem_.at(pem); }

private:
    std::map<QByteArray, std::string> byPem_;
};

class TableCheckTest : public ::testing::Test {
protected:
    void addThreeRows()
    {
        for (const char *name : {"root", "ca", "ca2"})
            model.addFromFile(tableFixturePath(std::string(name) + ".pem"), false);
    }
    QStringList names() const
    {
        QStringList list;
        for (int i = 0; i < model.rowCount(); ++i)
            list << model.row(i).certificate.commonName;
        return list;
    }

    Rows rows;
    uitest::TestSettings settings;
    CertTableModel model{settings};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(TableCheckTest, RowRemovedWhileItsNeighbourIsChecked)
{
    Gate entered;
    Gate release;
    model.addValidator(
        [&](const QByteArray &pem) {
            const std::string name = rows.of(pem);
            if (name == "ca") {
                entered.open();
                EXPECT_TRUE(release.waitOpen());
            }
            return name == "ca2" ? Invalid : Valid;
        },
        "invalid");
    model.setCheckEnabled(true);
    addThreeRows();

    model.beginChecking();
    std::thread worker([this] { model.checkAll(); });
    ASSERT_TRUE(entered.waitOpen());
    // The root's result may be queued already; its row goes anyway.
    uitest::readEveryCell(model);
    ASSERT_TRUE(model.removeRows(0, 1));
    QCoreApplication::processEvents();
    uitest::readEveryCell(model);
    release.open();
    worker.join();
    model.endChecking();

    EXPECT_EQ(names(), QStringList({"УЦ Банка 2", "УЦ Банка 1"})) << "sorted: invalid first";
    EXPECT_EQ(model.row(0).status, Invalid);
    EXPECT_EQ(model.row(0).message, "invalid");
    EXPECT_EQ(model.row(1).status, Valid);
}

TEST_F(TableCheckTest, InterruptStopsThePassAfterTheRunningCheck)
{
    Gate entered;
    Gate release;
    std::mutex countsMutex;
    std::map<std::string, int> completed;  // validators run to the end, per row
    std::atomic<int> started{0};
    std::atomic<bool> blockedCheckEnded{false};
    const auto validator = [&](const QByteArray &pem) {
        ++started;
        const std::string name = rows.of(pem);
        if (name == "ca" && !entered.waitOpen(std::chrono::milliseconds(0))) {
            entered.open();
            EXPECT_TRUE(release.waitOpen());
            blockedCheckEnded = true;
        }
        std::lock_guard<std::mutex> lock(countsMutex);
        ++completed[name];
        return Valid;
    };
    model.addValidator(validator, "first");
    model.addValidator(validator, "second");
    model.setCheckEnabled(true);
    addThreeRows();

    model.beginChecking();
    std::thread worker([this] { model.checkAll(); });
    ASSERT_TRUE(entered.waitOpen());
    std::atomic<int> startedWhenInterrupted{-1};
    std::thread interrupter([&] {
        model.interruptChecking();
        // It waited for the check that held the lock.
        EXPECT_TRUE(blockedCheckEnded);
        startedWhenInterrupted = started.load();
    });
    // Usually the interrupter waits on the lock by now; the checks below
    // hold for every order.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.open();
    interrupter.join();
    worker.join();
    model.endChecking();

    EXPECT_EQ(started.load(), startedWhenInterrupted.load()) << "no check starts after the interrupt";
    ASSERT_EQ(model.rowCount(), 3);
    for (int i = 0; i < model.rowCount(); ++i) {
        const std::string name = rows.of(model.row(i).certificate.rawData.toUtf8());
        // Only a row whose checks all ran may read as valid.
        EXPECT_EQ(model.row(i).status, completed[name] == 2 ? Valid : kChecking) << name;
    }
    EXPECT_EQ(completed["root"], 2);
}

// As on the page: the GUI thread keeps running its event loop, drawing and
// removing rows while the worker's results arrive, nothing else ordering the
// two threads. Rows that got their result are removed from the top while
// later results are still to come, so a result stored by position instead
// of by row lands on another certificate.
TEST_F(TableCheckTest, ResultsArriveWhileTheGuiThreadKeepsWorking)
{
    // R root, C ca, A ca2 (the invalid one), in no repeating order.
    const std::string layout = "RCARRCCARCAAARCRCAARRCAC";
    constexpr int kRemoved = 6;
    model.addValidator(
        [&](const QByteArray &pem) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return rows.of(pem) == "ca2" ? Invalid : Valid;
        },
        "invalid");
    model.setCheckEnabled(true);
    for (char kind : layout)
        model.addFromFile(tableFixturePath(kind == 'R' ? "root.pem" : kind == 'C' ? "ca.pem" : "ca2.pem"), false);

    CrlTableModel crls;
    QAbstractItemModelTester crlTester(&crls, QAbstractItemModelTester::FailureReportingMode::Warning);
    crls.setValidator(
        [](const QByteArray &crl) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return crl != tableFixture("other_crl.pem");
        },
        "unknown issuer");
    crls.setCheckEnabled(true);
    for (const char *name : {"ca_crl_1.pem", "other_crl.pem", "root_crl_a.pem", "ca_crl_2.pem"})
        crls.addFromFile(tableFixturePath(name));

    model.beginChecking();
    crls.beginChecking();
    std::atomic<int> running{2};
    std::thread certificateWorker([&] {
        model.checkAll();
        --running;
    });
    std::thread crlWorker([&] {
        crls.checkAll();
        --running;
    });
    int removed = 0;
    while (running > 0) {
        QCoreApplication::processEvents();
        uitest::readEveryCell(model);
        uitest::readEveryCell(crls);
        if (removed < kRemoved && model.row(0).status != kChecking) {
            ASSERT_TRUE(model.removeRows(0, 1));
            ++removed;
        }
    }
    certificateWorker.join();
    crlWorker.join();
    crls.endChecking();
    model.endChecking();

    ASSERT_EQ(model.rowCount(), static_cast<int>(layout.size()) - removed);
    bool invalidPart = true;
    for (int i = 0; i < model.rowCount(); ++i) {
        const bool invalid = rows.of(model.row(i).certificate.rawData.toUtf8()) == "ca2";
        EXPECT_EQ(model.row(i).status, invalid ? Invalid : Valid) << i;
        EXPECT_TRUE(invalidPart || !invalid) << "invalid rows sort first: " << i;
        invalidPart = invalid;
    }
    ASSERT_EQ(crls.rowCount(), 4);
    for (int i = 0; i < crls.rowCount(); ++i)
        EXPECT_EQ(crls.row(i).status, i == 1 ? CrlTableModel::IssuerMissing : CrlTableModel::IssuerKnown) << i;
}

}  // namespace
