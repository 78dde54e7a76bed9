/*
 * Checks that simultaneous writes through one accessor lose no rows, store no shared row twice and
 * link nothing to the wrong token. The fixture makes a database with the factory given as its
 * parameter, then an accessor and a recorder for its signals. The test waits for the first fetch,
 * lets the threads write rows named after their thread and run numbers, and rebuilds the expected
 * query output from the same names. The test is only defined here; a program that includes the
 * header has to instantiate it with a factory.
 */
#pragma once
// Fifteen threads writing initialisations at once through one accessor (as
// the initialisation run's fifteen workers do): every row arrives and each
// token is linked to exactly its own certificates and business systems.
// Included by the SQLite concurrency test (also run under ThreadSanitizer)
// and by the PostgreSQL test program.
#include "services/tests/database_fixture.h"
#include "services/tests/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

namespace dbtest {

// The parameter is a plain function such as makeSqlite. SetUp calls it, so each test gets a
// database of its own instead of sharing one between tests.
class DatabaseAccessorThreads : public ::testing::TestWithParam<Database (*)()> {
protected:
    void SetUp() override
    {
        ensureApplication();
        database = GetParam()();
        accessor = std::make_unique<TestAccessor>();
        events = std::make_unique<AccessorEvents>(*accessor);
    }
    // The accessor goes first because its signals call into events. The other order would leave
    // those connections pointing at a destroyed recorder for as long as the accessor's thread
    // could still emit.
    void TearDown() override
    {
        accessor.reset();
        events.reset();
    }

    Database database;
    std::unique_ptr<TestAccessor> accessor;
    std::unique_ptr<AccessorEvents> events;
};

TEST_P(DatabaseAccessorThreads, FifteenWritersEachLinkExactlyTheirOwnRows)
{
    constexpr int kThreads = 15;
    constexpr int kRunsPerThread = 3;
    accessor->setDbConnectionString(database.connectionString(), QString());
    accessor->start();
    // The last list of the first fetch marks the connection as ready, so the writers do not race
    // with connecting.
    ASSERT_TRUE(events->waitFor("caCertifcatesFetched"));

    // Every thread passes these same three certificates and the shared system, so many writers try
    // to store identical rows at once. Each must end up stored once and linked to all the tokens.
    const Certificate root = certificate("root");
    const Certificate ca = certificate("ca");
    const Certificate admin = certificate("admin");
    const BusinessSystem shared = businessSystem("shared");
    // Counted in an atomic and asserted once after the threads are done, because an ASSERT inside
    // the lambda would leave only that thread's function.
    std::atomic<int> failures{0};
    servicestest::runTogether(kThreads, [&](int thread) {
        for (int run = 0; run < kRunsPerThread; ++run) {
            const std::string token = "T" + std::to_string(thread) + "-" + std::to_string(run);
            const DatabaseAccessor::CertificateMap map{{PrimaryTlsCert, {certificate("tls " + token)}},
                                                       {TransportCert, {certificate("transport " + token)}},
                                                       {RootCert, {root}},
                                                       {CaCert, {ca}},
                                                       {AdminCert, {admin}}};
            if (!accessor->insertInitialization(map, "ADM", QString::fromStdString(token), {"h"}, 2,
                                                {shared, businessSystem("own " + token)}))
                ++failures;
            // The "U" prefix makes a token no initialisation uses, so every run adds two rows to
            // Tokens.
            if (!accessor->insertFirmwareUpdate(QString::fromStdString("U" + token), {"h"}, 2))
                ++failures;
        }
    });
    ASSERT_EQ(failures.load(), 0) << (events->failures().empty() ? "" : events->failures().front().toStdString());

    std::string linkedCertificates;
    std::string linkedSystems;
    std::string tokens;
    std::vector<std::string> serials;
    for (int thread = 0; thread < kThreads; ++thread)
        for (int run = 0; run < kRunsPerThread; ++run)
            serials.push_back("T" + std::to_string(thread) + "-" + std::to_string(run));
    // Sorted as text to match ORDER BY: T10-0 comes before T2-0.
    std::sort(serials.begin(), serials.end());
    for (const std::string &token : serials) {
        tokens += token + "\n";
        // Ordered by type: 1 TLS, 2 transport, 3 root, 4 CA, 5 administrator.
        for (const std::string &name : {"tls " + token, "transport " + token, std::string("root"), std::string("ca"),
                                        std::string("admin")})
            linkedCertificates += token + "|" + certificate(name).thumbprint.toStdString() + "\n";
        std::string own = businessSystem("own " + token).thumbprint.toStdString();
        std::string common = shared.thumbprint.toStdString();
        // The query orders a token's systems by thumbprint, and which of the two is smaller
        // depends on their hashes, so the pair is put in order here.
        for (const std::string &thumbprint : {std::min(own, common), std::max(own, common)})
            linkedSystems += token + "|" + thumbprint + "\n";
    }
    EXPECT_EQ(database.query("SELECT t.Serial, c.Thumbprint FROM Tokens t JOIN Certificates2Token l ON l.TokenId = "
                             "t.Id JOIN Certificates c ON c.Id = l.CertId ORDER BY t.Serial, c.Type;"),
              linkedCertificates);
    EXPECT_EQ(database.query("SELECT t.Serial, l.BusinessSystemId FROM Tokens t JOIN BusinessSystems2Token l ON "
                             "l.TokenId = t.Id ORDER BY t.Serial, l.BusinessSystemId;"),
              linkedSystems);
    // Each token must come out exactly once, with its initialisation pointing at a certificate of
    // type 5. A missing, doubled or wrongly typed link changes the list.
    EXPECT_EQ(database.query("SELECT t.Serial FROM Initializations i JOIN Tokens t ON t.Id = i.TokenId "
                             "JOIN Certificates c ON c.Id = i.AdminCertId AND c.Type = 5 ORDER BY t.Serial;"),
              tokens);
    // 15 threads with 3 runs make 45. That gives 45 firmware updates, 90 tokens, 93 certificates
    // (two per run and the three shared) and 46 business systems (one per run and the shared one).
    const int total = kThreads * kRunsPerThread;
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM FirmwaresUpdate;"), std::to_string(total) + "\n");
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM Tokens;"), std::to_string(2 * total) + "\n");
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM Certificates;"), std::to_string(2 * total + 3) + "\n");
    EXPECT_EQ(database.query("SELECT COUNT(*) FROM BusinessSystems;"), std::to_string(total + 1) + "\n");
}

}  // namespace dbtest
