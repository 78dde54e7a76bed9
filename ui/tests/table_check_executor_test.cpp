// Both check tables validated through a MultipleTaskExecutor as the
// initialisation page runs them: one task per table, the begin and end
// handlers run in the GUI thread through blocking queued connections while
// the executor waits. Not a ThreadSanitizer test: Qt delivers those calls
// through its futex-locked event queue, which ThreadSanitizer cannot see,
// so every such hand-over reads as a race there (table_check_concurrency_test
// covers the models' own hand-over).
#include "services/multiple_task_executor.h"
#include "token/certificate.h"
#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"
#include "ui/tests/model_checks.h"
#include "ui/tests/table_fixtures.h"
#include "ui/tests/test_settings.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using uitest::tableFixture;
using uitest::tableFixturePath;

namespace {

TEST(TableCheckExecutor, BothTablesCheckedThroughTheExecutor)
{
    uitest::TestSettings settings;
    CertTableModel certificates(settings);
    CrlTableModel crls;
    QAbstractItemModelTester certificatesTester(&certificates, QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester crlsTester(&crls, QAbstractItemModelTester::FailureReportingMode::Warning);
    const Certificate root = Certificate::fromFileData(tableFixture("root.pem"));
    certificates.addValidator(
        [&root](const QByteArray &pem) { return pem == root.rawData.toUtf8() ? Valid : Warning; }, "warning");
    crls.setValidator([](const QByteArray &crl) { return crl != tableFixture("other_crl.pem"); }, "unknown issuer");
    certificates.setCheckEnabled(true);
    crls.setCheckEnabled(true);
    for (const char *name : {"ca.pem", "root.pem"})
        certificates.addFromFile(tableFixturePath(name), false);
    for (const char *name : {"other_crl.pem", "ca_crl_1.pem", "root_crl_a.pem"})
        crls.addFromFile(tableFixturePath(name));

    MultipleTaskExecutor executor;
    executor.addTask(makeAsyncTask([&] { certificates.checkAll(); }, [&] { certificates.interruptChecking(); }));
    executor.addTask(makeAsyncTask([&] { crls.checkAll(); }, [&] { crls.interruptChecking(); }));
    QObject receiver;
    bool done = false;
    QObject::connect(
        &executor, &MultipleTaskExecutor::started, &receiver,
        [&] {
            certificates.beginChecking();
            crls.beginChecking();
            // A row removed between the snapshot and its check.
            crls.removeRows(2, 1);
        },
        Qt::BlockingQueuedConnection);
    QObject::connect(
        &executor, &MultipleTaskExecutor::allDone, &receiver,
        [&] {
            certificates.endChecking();
            crls.endChecking();
            done = true;
        },
        Qt::BlockingQueuedConnection);
    executor.execute();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done && elapsed.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        uitest::readEveryCell(certificates);
        uitest::readEveryCell(crls);
    }
    ASSERT_TRUE(done);
    executor.wait();

    ASSERT_EQ(certificates.rowCount(), 2);
    EXPECT_EQ(certificates.row(0).status, Warning) << "sorted by status";
    EXPECT_EQ(certificates.row(1).status, Valid);
    EXPECT_TRUE(certificates.allValid());
    ASSERT_EQ(crls.rowCount(), 2);
    EXPECT_EQ(crls.row(0).status, CrlTableModel::IssuerMissing);
    EXPECT_EQ(crls.row(1).status, CrlTableModel::IssuerKnown);
    EXPECT_FALSE(crls.allValid());
}

}  // namespace
