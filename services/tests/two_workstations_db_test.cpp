// Two workstations, as two processes with a connection each, recording
// tokens that share a new root, CA and business systems at the same moment:
// both find none of those rows and insert them, and the second insert of
// each meets the first on its unique key. Every token must be recorded,
// each shared row exist once, and both tokens link to the same rows.
// On PostgreSQL (with and without the site's connection options) the second
// workstation waits on the first one's business system "alpha" (before
// ON CONFLICT, it lost its token as early as the first round). SQLite (two processes on one file)
// lets one writer at a time in, so there the rounds show that the second
// waits for the first and then records.
// A fresh database for each round.
#include "services/tests/database_fixture.h"
#include "testing/paths.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace dbtest;

constexpr int kRounds = 20;

// A workstation process that has connected, fetched and waits to record.
class Recorder {
public:
    Recorder(const QString &connectionString, const QString &serial)
    {
        process_.setProgram(QString::fromStdString(vltest::buildDir() + "/services/initialization_recorder"));
        process_.setArguments({connectionString, serial});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
    }
    ~Recorder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool waitReady()
    {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(30000))
                return false;
        }
        const QByteArray line = process_.readLine();
        output_ += line;
        return line == "ready\n";
    }
    void go() { process_.write("go\n"), process_.waitForBytesWritten(); }
    // The exit code (-1 when it did not end in time) and what it printed.
    int finish()
    {
        if (!process_.waitForFinished(60000))
            return -1;
        output_ += process_.readAllStandardOutput() + process_.readAllStandardError();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    std::string output() const { return output_.toStdString(); }

private:
    QProcess process_;
    QByteArray output_;
};

class TwoWorkstations : public ::testing::TestWithParam<Database (*)()> {
protected:
    void SetUp() override { ensureApplication(); }
};

TEST_P(TwoWorkstations, RecordTheSameNewRowsAtOnceWithoutLosingAToken)
{
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Database database = GetParam()();
        std::array<std::unique_ptr<Recorder>, 2> recorders;
        recorders[0] = std::make_unique<Recorder>(database.connectionString(), "TOKEN-A");
        recorders[1] = std::make_unique<Recorder>(database.connectionString(), "TOKEN-B");
        for (auto &recorder : recorders)
            ASSERT_TRUE(recorder->waitReady()) << recorder->output();
        // The barrier: both have connected and fetched; both record now.
        for (auto &recorder : recorders)
            recorder->go();
        for (auto &recorder : recorders) {
            EXPECT_EQ(recorder->finish(), 0) << recorder->output();
            EXPECT_NE(recorder->output().find("recorded\n"), std::string::npos) << recorder->output();
        }
        // Tokens, records, certificates (two shared, two per token), business
        // systems, links, and certificates the links reach.
        EXPECT_EQ(database.query("SELECT (SELECT COUNT(*) FROM Tokens), (SELECT COUNT(*) FROM Initializations), "
                                 "(SELECT COUNT(*) FROM Certificates), (SELECT COUNT(*) FROM BusinessSystems), "
                                 "(SELECT COUNT(*) FROM Certificates2Token), "
                                 "(SELECT COUNT(*) FROM BusinessSystems2Token), "
                                 "(SELECT COUNT(DISTINCT CertId) FROM Certificates2Token);"),
                  "2|2|6|2|8|4|6\n");
        EXPECT_EQ(database.query("SELECT c.Type, COUNT(*) FROM Certificates2Token l "
                                 "JOIN Certificates c ON c.Id = l.CertId WHERE c.Type IN (3, 4) GROUP BY c.Type "
                                 "ORDER BY c.Type;"),
                  "3|2\n4|2\n");
        if (HasFailure())
            return;
    }
}

std::string dbmsName(const ::testing::TestParamInfo<Database (*)()> &info)
{
    const char *const names[] = {"postgresql", "postgresql_site_options", "sqlite"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Dbms, TwoWorkstations,
                         ::testing::Values(&makePostgres, &makePostgresWithSiteOptions, &makeSqlite), dbmsName);

}  // namespace
