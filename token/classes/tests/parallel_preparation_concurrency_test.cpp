// User tokens prepared in parallel, as the tasks of an initialisation run
// do: each formatted, given roots, key pairs, certificates issued by the one
// administrator token (used under one mutex), CA certificates, a CRL and the
// signed list, then locked; meanwhile other tokens come and go, and a
// workflow thread rescans and queries the monitor. Also: a rescan never
// hides a token that stays plugged in from another task's lookup.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/token_fixtures.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/token_constants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using classtest::bus;

using vltokentest::decimalSerial;

const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/true});

const char *const kUsers[] = {"0C000001", "0C000002", "0C000003", "0C000004"};
const char *const kBystanders[] = {"0C0000B1", "0C0000B2"};

struct InitialisationRun {
    std::shared_ptr<AdminToken> admin;
    std::mutex adminMutex;  // every use of the administrator token
    std::vector<Certificate> roots{vltokentest::fixtureCertificate("root.pem")};
    std::vector<Certificate> cas{vltokentest::fixtureCertificate("ca.pem")};
};

// As phase 2 of a run, the task holds its token from the start (a rescan
// meanwhile registers a new object for it; this one stays usable).
void prepare(InitialisationRun &run, const std::shared_ptr<UserToken> &token)
{
    std::vector<PinPukRecord> records;
    token->format(records, 2);
    token->importRootCertificates(run.roots);
    for (tokenconst::KeyPairKind kind : {tokenconst::PrimaryTlsConnection, tokenconst::Transport}) {
        std::vector<unsigned char> keyId;
        const QString request = token->generateKeyPairAndRequest(kind, keyId, "A");
        QString certificate;
        {
            std::lock_guard<std::mutex> lock(run.adminMutex);
            certificate = run.admin->issueCertificate(request);
        }
        token->writeCertificate(certificate.toUtf8(), keyId);
    }
    QString adminCertificate;
    QByteArray signedList;
    {
        std::lock_guard<std::mutex> lock(run.adminMutex);
        adminCertificate = run.admin->certificate();
        signedList = run.admin->signCms("ICMSC\r\nA;addr;srv;1;\r\n");
    }
    token->importCaCertificate(adminCertificate.toUtf8());
    token->importCaCertificate(run.cas.front().rawData.toUtf8());
    token->importCrl(vltokentest::tokenFixture("ca_crl.pem"), run.roots, run.cas);
    token->importBusinessSystems(signedList);
    token->blockDefaultPins();
}

TEST(TokenClassesConcurrency, TokensArePreparedInParallelWhileEventsArrive)
{
    for (const char *serial : kUsers)
        bus().create(serial);
    for (const char *serial : kBystanders)
        bus().create(serial, {"--restart-delay", "50"});
    InitialisationRun run;
    run.admin = vltokentest::createReadyAdminToken("0C0000AD").token;
    std::vector<std::shared_ptr<UserToken>> users;
    for (const char *serial : kUsers)
        users.push_back(vltokentest::waitForUserToken(decimalSerial(serial)));

    std::atomic<bool> done{false};
    std::thread events([&] {
        tokenbus::Bus &quick = bus().bus();
        for (int round = 0; !done; ++round) {
            const char *serial = kBystanders[round % 2];
            if (round % 3 == 0)
                quick.restartToken(serial, 0);
            quick.unplug(serial);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            quick.plug(serial);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    std::thread workflow([&] {
        TokenMonitor &monitor = TokenMonitor::instance();
        while (!done) {
            monitor.tokenCount();
            monitor.userTokenSerials();
            monitor.hasAdminCandidate();
            try {
                monitor.adminToken()->serial();
            } catch (const TokenNotPresent &) {
            }
            EXPECT_TRUE(monitor.rescan());
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });

    std::vector<std::thread> tasks;
    std::atomic<int> failures{0};
    for (const std::shared_ptr<UserToken> &user : users)
        tasks.emplace_back([&run, &failures, user] {
            try {
                prepare(run, user);
            } catch (const std::exception &e) {
                ++failures;
                ADD_FAILURE() << user->serial().toStdString() << ": " << e.what();
            }
        });
    for (std::thread &task : tasks)
        task.join();
    done = true;
    events.join();
    workflow.join();
    EXPECT_EQ(failures, 0);

    for (const char *serial : kUsers) {
        const CK_SLOT_ID slot = bus().slotOf(serial);
        EXPECT_EQ(classtest::objectCount(slot, tokenconst::userCertificateTemplate()), 2u) << serial;
        // The trusted root matches the CA template too.
        EXPECT_EQ(classtest::objectCount(slot, tokenconst::caCertificateTemplate()), 3u) << serial;
        EXPECT_EQ(classtest::objectCount(slot, tokenconst::crlObjectTemplate()), 1u) << serial;
        EXPECT_EQ(classtest::objectCount(slot, tokenconst::businessSystemListTemplate()), 1u) << serial;
        EXPECT_EQ(classtest::loginOnOwnSession(slot, CKU_USER, "12345678"), CKR_PIN_LOCKED) << serial;
    }
    EXPECT_TRUE(vltokentest::waitUntil([] { return vltokentest::differenceFromBus().empty(); }))
        << vltokentest::differenceFromBus();
}

// One task's time-out rescans while another task looks its own token up at
// each step: a token that never left must be found all through the rescans.
TEST(TokenClassesConcurrency, ARescanHidesNoTokenThatStaysPluggedIn)
{
    for (const char *serial : {"0C0000C1", "0C0000C2"})
        bus().create(serial);
    const QString looked = decimalSerial("0C0000C2");
    vltokentest::waitForUserToken(decimalSerial("0C0000C1"));
    vltokentest::waitForUserToken(looked);
    TokenMonitor &monitor = TokenMonitor::instance();

    std::atomic<bool> done{false};
    std::thread rescans([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(monitor.rescan());
        done = true;
    });
    int lookups = 0;
    int misses = 0;
    while (!done) {
        ++lookups;
        try {
            EXPECT_EQ(monitor.userToken(looked)->serial(), looked);
        } catch (const UserTokenNotPresent &) {
            ++misses;
        }
    }
    rescans.join();
    EXPECT_EQ(misses, 0) << "of " << lookups << " lookups";
}

}  // namespace
