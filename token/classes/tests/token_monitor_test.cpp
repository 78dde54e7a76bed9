// The token monitor's steps, driven one at a time on monitors of the test's
// own that are never started: the scan, token arrival by kind, the four
// cases of an administrator token arriving (with chosen slots and serials,
// since the token module keeps one slot per token), removal, rescan,
// promotion and the queries.
#include "token/classes/tests/class_test_support.h"
#include "testing/tokens/monitor_events.h"
#include "token/classes/token_info.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/tests/expect_failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

namespace {

using classtest::bus;

using classtest::LogMark;
using pkitest::thrownText;
using vltokentest::decimalSerial;
using vltokentest::MonitorEvents;

// The tests call the monitor's steps directly and compare the exact signals and log lines they
// cause, so most checks need no waiting. SteppedMonitor opens the steps, while a MonitorEvents
// recorder and a LogMark, created just before the steps of interest, collect the results. The
// tests share one bus and leave tokens on it: that is why serials differ between tests, why the
// empty scan has to come first and why a rescan can also meet tokens of earlier tests. The last
// test probes the locking by reading the monitor from a second thread during its signals.
const auto *const kProcess = vltokentest::installTokenProcess({/*startMonitor=*/false});

// Adds no state or behaviour: the using declarations only make these TokenMonitor members callable
// from the tests. They must stay at least protected in the base, since a private member cannot be
// opened this way.
class SteppedMonitor : public TokenMonitor {
public:
    using TokenMonitor::addAdminToken;
    using TokenMonitor::addUserToken;
    using TokenMonitor::onTokenInserted;
    using TokenMonitor::deleteFinishedWorkers;
    using TokenMonitor::onTokenRemoved;
    using TokenMonitor::queueSlotEvent;
    using TokenMonitor::scanSlots;
};

using Events = std::vector<std::string>;

// Bus serials are hexadecimal, but the monitor reports decimal ones, so the expected text needs
// the converted number.
std::string connected(const std::string &busSerial)
{
    return "adminTokenConnected(true, " + decimalSerial(busSerial).toStdString() + ")";
}

// Runs first, while the bus holds no token.
TEST(TokenMonitorSteps, AScanWithNoTokenReportsNoAdministratorTokenOnce)
{
    SteppedMonitor monitor;
    MonitorEvents events(monitor);
    monitor.scanSlots();
    // The empty serial means that no administrator token was found; a removal names the serial
    // that left. The count has not changed, so no tokenCountChanged follows.
    EXPECT_EQ(events.events(), (Events{"adminTokenConnected(false, )"}));
    EXPECT_EQ(monitor.tokenCount(), 0);
    EXPECT_EQ(thrownText<TokenNotPresent>([&] { monitor.singleToken(); }), "Не подключено ни одного токена");
    EXPECT_EQ(thrownText<AdminTokenNotPresent>([&] { monitor.adminToken(); }), "Отсутствует токен администратора");
}

TEST(TokenInfo, SerialsAreThirtyTwoBitHexadecimalNumbersWrittenInDecimal)
{
    // 0x00ABCDEF is 11259375, padded to ten digits because the largest 32-bit value, 4294967295,
    // has ten. Surrounding spaces, lower case and extra leading zeros are accepted: the limit is
    // on the value, not on the length.
    const struct {
        const char *field;
        const char *decimal;
    } good[] = {{"00ABCDEF", "0011259375"},
                {"  00ABCDEF        ", "0011259375"},
                {"0000000000abcdef", "0011259375"},
                {"FFFFFFFF", "4294967295"},
                {"0", "0000000000"}};
    for (const auto &c : good)
        EXPECT_EQ(hexSerialToDecimal(c.field), c.decimal) << c.field;
    // "100000000" is one above FFFFFFFF. The C library's strtoul would take "0x12" and "-1" and
    // stop quietly inside "12G4" and "12 34", so these cases pin down a stricter conversion.
    for (const char *bad : {"100000000", "", "   ", "12G4", "0x12", "12 34", "-1"})
        EXPECT_EQ(thrownText<std::runtime_error>([&] { hexSerialToDecimal(bad); }),
                  "Не удается конвертировать серийный номер устройства из hex в dec")
            << bad;
}

TEST(TokenInfo, VersionsHaveTwoDigitsEach)
{
    CK_TOKEN_INFO info{};
    info.hardwareVersion = {1, 0};
    info.firmwareVersion = {2, 115};
    // Hardware version first, then firmware, each as major and minor. Two digits are the least
    // width, not the greatest: 0 becomes "00", while 115 keeps its three digits.
    EXPECT_EQ(tokenVersionString(info), "01.00.02.115");
}

TEST(TokenMonitorSteps, AdministratorTokenArrivals)
{
    bus().create("0D0A0001", {"--label", "RuvevInit"});
    bus().create("0D0A0002", {"--label", "RuvevInit"});
    const CK_SLOT_ID slotA = bus().slotOf("0D0A0001");
    const CK_SLOT_ID slotB = bus().slotOf("0D0A0002");
    const QString serialA = decimalSerial("0D0A0001");
    const QString serialB = decimalSerial("0D0A0002");
    SteppedMonitor monitor;
    MonitorEvents events(monitor);

    monitor.addAdminToken(slotA, serialA);
    EXPECT_EQ(events.events(), (Events{connected("0D0A0001"), "tokenCountChanged()"}));
    const std::shared_ptr<AdminToken> first = monitor.adminToken();

    // A second administrator token: refused, the first stays.
    events.clear();
    LogMark log;
    monitor.addAdminToken(slotB, serialB);
    // A refusal gives the error alone: the list is untouched, so neither an arrival nor a count
    // change is signalled.
    EXPECT_EQ(events.events(), (Events{"error(Токен Ruvuzu Viredevezaziz уже подключен. Отключите второй токен с "
                                       "меткой RuvevInit)"}));
    EXPECT_TRUE(log.contains("Уже подключен другой токен администратора " + serialA));
    EXPECT_EQ(monitor.adminToken(), first);

    // The same token again in the same slot: nothing changes.
    events.clear();
    // Serial and slot are the same and the session is still alive. All three are needed for
    // "nothing changes"; the next test varies just the session.
    monitor.addAdminToken(slotA, serialA);
    EXPECT_TRUE(events.events().empty());
    EXPECT_TRUE(log.contains("Этот токен администратора уже есть в списке"));
    EXPECT_EQ(monitor.adminToken(), first);

    // The same serial in another slot, and another serial in the same slot,
    // replace the entry.
    monitor.addAdminToken(slotB, serialA);
    EXPECT_TRUE(log.contains("Удаление дубликатов подключенного токена администратора " + serialA));
    // The entry has to take over the new slot, because onTokenRemoved is given nothing but a slot
    // to find it by.
    EXPECT_EQ(monitor.adminToken()->slotId(), slotB);
    monitor.addAdminToken(slotB, serialB);
    EXPECT_EQ(monitor.adminToken()->serial(), serialB);
    EXPECT_EQ(monitor.tokenCount(), 1);
    // Covers both replacements, since the recorder was not cleared between them. Each signals an
    // arrival and a count change, although the count stays 1, and the replaced entry is not
    // reported as disconnected.
    EXPECT_EQ(events.events(),
              (Events{connected("0D0A0001"), "tokenCountChanged()", connected("0D0A0002"), "tokenCountChanged()"}));
}

TEST(TokenMonitorSteps, AnAdministratorTokenThatCameBackAtOnceGetsANewEntry)
{
    bus().create("0D0A0003", {"--label", "RuvevInit"});
    const CK_SLOT_ID slot = bus().slotOf("0D0A0003");
    const QString serial = decimalSerial("0D0A0003");
    SteppedMonitor monitor;
    monitor.addAdminToken(slot, serial);
    const std::shared_ptr<AdminToken> before = monitor.adminToken();

    // A restart without delay is one "present" event; the old session is
    // gone although the serial and the slot are the same.
    bus().restart("0D0A0003", 0);
    // Checks the setup: with a live session the next addAdminToken would be the case in which
    // nothing changes.
    EXPECT_FALSE(before->hasLiveSession());
    MonitorEvents events(monitor);
    monitor.addAdminToken(slot, serial);
    // Comparing pointers is reliable here because "before" keeps the old object alive, so a new
    // one cannot get its address.
    EXPECT_NE(monitor.adminToken(), before);
    EXPECT_TRUE(monitor.adminToken()->hasLiveSession());
    EXPECT_EQ(events.events(), (Events{connected("0D0A0003"), "tokenCountChanged()"}));
}

TEST(TokenMonitorSteps, UserAndUnknownTokensByModelAndTheirRemoval)
{
    bus().create("0D0B0001");
    bus().create("0D0B0002", {"--model", "unknown"});
    bus().create("0D0B0003", {"--label", "RuvevInit"});
    const QString user = decimalSerial("0D0B0001");
    const QString unknown = decimalSerial("0D0B0002");
    const QString admin = decimalSerial("0D0B0003");
    SteppedMonitor monitor;
    MonitorEvents events(monitor);
    LogMark log;
    // Unlike addAdminToken, onTokenInserted gets only a slot and has to find out serial and kind
    // itself. A token created without options is a user token, the model "unknown" gives an
    // unknown one and the label RuvevInit an administrator token.
    for (const char *serial : {"0D0B0001", "0D0B0002", "0D0B0003"})
        monitor.onTokenInserted(bus().slotOf(serial));
    // User and unknown tokens share the tokenConnected signal; the log and the queries below tell
    // them apart.
    EXPECT_EQ(events.events(), (Events{"tokenConnected(" + user.toStdString() + ")", "tokenCountChanged()",
                                       "tokenConnected(" + unknown.toStdString() + ")", "tokenCountChanged()",
                                       connected("0D0B0003"), "tokenCountChanged()"}));
    EXPECT_TRUE(log.contains("Подключен токен пользователя " + user));
    EXPECT_TRUE(log.contains("Подключен неизвестный токен " + unknown));
    // The second arg call fills %2 to %4 in one pass, so a percent sequence inside one of the
    // texts would not be replaced again.
    EXPECT_TRUE(log.contains(QString("Обнаружен токен: слот: %1, ридер: %2, версия: %3, серийный номер: %4, метка: ")
                                 .arg(bus().slotOf("0D0B0001"))
                                 .arg("VL token reader 0D0B0001", "01.00.02.01", user)))
        << log.newTexts().join('\n').toStdString();

    EXPECT_EQ(monitor.userToken(user)->serial(), user);
    EXPECT_EQ(thrownText<UserTokenNotPresent>([&] { monitor.userToken(unknown); }),
              "Отсутствует токен пользователя: " + unknown.toStdString());
    EXPECT_EQ(monitor.token(unknown)->serial(), unknown);
    EXPECT_EQ(monitor.tokenCount(), 3);
    EXPECT_EQ(monitor.userTokenCount(), 1);
    EXPECT_EQ(monitor.userTokenSerials(), std::vector<QString>{user});
    EXPECT_TRUE(monitor.hasAdminToken());
    EXPECT_TRUE(monitor.hasAdminCandidate());
    EXPECT_EQ(thrownText<TooManyTokens>([&] { monitor.singleToken(); }), "Подключено более одного токена");

    events.clear();
    // Nothing is unplugged on the bus: the removal step works on the monitor's own list, by slot.
    monitor.onTokenRemoved(bus().slotOf("0D0B0003"));
    monitor.onTokenRemoved(bus().slotOf("0D0B0001"));
    monitor.onTokenRemoved(bus().slotOf("0D0B0001"));  // nothing there any more
    // The administrator token's removal is announced with its serial and a count change, the user
    // token's by the count change alone, and the repeated removal not at all.
    EXPECT_EQ(events.events(), (Events{"adminTokenConnected(false, " + admin.toStdString() + ")",
                                       "tokenCountChanged()", "tokenCountChanged()"}));
    EXPECT_TRUE(log.contains(
        QString("Токен с серийным номером %1 отключен из слота %2").arg(user).arg(bus().slotOf("0D0B0001"))));
    EXPECT_FALSE(monitor.hasAdminToken());
    EXPECT_TRUE(monitor.hasAdminCandidate());  // the unknown token could become one
    // Works again because exactly one entry is left; with three it threw TooManyTokens.
    EXPECT_EQ(monitor.singleToken()->serial(), unknown);
    EXPECT_EQ(thrownText<TokenNotPresent>([&] { monitor.token(user); }),
              "Отсутствует токен: " + user.toStdString());
}

TEST(TokenMonitorSteps, ARescanKeepsAdministratorAndUnknownEntriesAndFindsUserTokensAgain)
{
    bus().create("0D0C0001");
    bus().create("0D0C0002", {"--model", "unknown"});
    bus().create("0D0C0003", {"--label", "RuvevInit"});
    SteppedMonitor monitor;
    for (const char *serial : {"0D0C0001", "0D0C0002", "0D0C0003"})
        monitor.onTokenInserted(bus().slotOf(serial));
    const std::shared_ptr<Token> admin = monitor.adminToken();
    const std::shared_ptr<Token> user = monitor.userToken(decimalSerial("0D0C0001"));
    // The monitor is not told of this, so it can learn of the loss only through the rescan.
    bus().unplug("0D0C0001");

    MonitorEvents events(monitor);
    ASSERT_TRUE(monitor.rescan());
    // Only the last event is compared, since tokens left on the bus by earlier tests can cause
    // signals of their own.
    EXPECT_EQ(events.events().back(), "tokenCountChanged()");  // the unplugged user's entry dropped last
    EXPECT_EQ(monitor.token(decimalSerial("0D0C0002"))->serial(), decimalSerial("0D0C0002"));
    EXPECT_THROW(monitor.token(decimalSerial("0D0C0001")), TokenNotPresent);  // unplugged: dropped, not found again
    EXPECT_EQ(monitor.adminToken(), admin);  // the same entry; other administrator tokens on the bus are refused

    bus().plug("0D0C0001");
    ASSERT_TRUE(monitor.rescan());
    const std::shared_ptr<UserToken> again = monitor.userToken(decimalSerial("0D0C0001"));
    // The first rescan dropped the user entry and the second built a new object, so code holding
    // the old pointer has to ask the monitor again. The administrator's pointer stays the same
    // through both.
    EXPECT_NE(again, user);
    EXPECT_EQ(monitor.adminToken(), admin);
}

TEST(TokenMonitorSteps, OneSlotsEventsAreAppliedInTheOrderTheyCame)
{
    // An arrival takes longer than a removal: handled side by side, the
    // removal of a token that came back would overtake its arrival.
    bus().create("0D0F0001");
    const CK_SLOT_ID slot = bus().slotOf("0D0F0001");
    const QString serial = decimalSerial("0D0F0001");
    SteppedMonitor monitor;
    LogMark log;
    // The token stays plugged in throughout, so each arrival can really open it, and the last
    // event leaves it present.
    for (bool present : {true, false, true, false, true})
        monitor.queueSlotEvent(slot, present);
    // The log is read right after this call, so it has to wait until the queued events have been
    // handled.
    monitor.deleteFinishedWorkers(true);
    Events applied;
    // The log names the serial for both directions, whereas a user token's removal signals nothing
    // but a changed count.
    for (const QString &line : log.newTexts()) {
        if (line == "Подключен токен пользователя " + serial)
            applied.push_back("arrived");
        else if (line.startsWith("Токен с серийным номером " + serial))
            applied.push_back("removed");
    }
    // Five events must leave five entries: repeated ones are neither merged nor skipped.
    EXPECT_EQ(applied, (Events{"arrived", "removed", "arrived", "removed", "arrived"}));
    EXPECT_TRUE(monitor.userToken(serial)->hasLiveSession());
}

TEST(TokenMonitorSteps, PromotionMakesAFormattedTokenTheAdministratorToken)
{
    bus().create("0D0D0001", {"--model", "unknown"});
    SteppedMonitor monitor;
    monitor.onTokenInserted(bus().slotOf("0D0D0001"));
    const QString serial = decimalSerial("0D0D0001");
    // Formatting gives the token the administrator label, but the monitor's entry remains an
    // unknown token until it is promoted.
    monitor.token(serial)->format("RuvevInit");

    MonitorEvents events(monitor);
    monitor.promoteToAdminToken(decimalSerial("0FFFFFFF"));  // nobody has it: nothing happens
    EXPECT_TRUE(events.events().empty());
    monitor.promoteToAdminToken(serial);
    // Promotion is announced like an arrival although the token was already listed. The count
    // stays 1 because the entry changes its kind and is not added a second time.
    EXPECT_EQ(events.events(), (Events{connected("0D0D0001"), "tokenCountChanged()"}));
    EXPECT_EQ(monitor.adminToken()->serial(), serial);
    EXPECT_TRUE(monitor.adminToken()->hasLiveSession());
    EXPECT_EQ(monitor.tokenCount(), 1);
}

TEST(TokenMonitorSteps, ArrivalFailuresAreLoggedAndRegisterNothing)
{
    bus().create("0D0E0001");
    bus().create("0D0E0002");
    SteppedMonitor monitor;
    LogMark log;
    // CKR_DEVICE_ERROR is 0x30, the code expected in the log. The serial is part of the token
    // information, so without it there is nothing to register.
    bus().fail("0D0E0001", "C_GetTokenInfo", CKR_DEVICE_ERROR, 1);
    monitor.onTokenInserted(bus().slotOf("0D0E0001"));
    EXPECT_TRUE(log.contains("[Ошибка мониторинга токенов] C_GetTokenInfo failed: 0x30"));
    EXPECT_EQ(monitor.tokenCount(), 0);

    // The model check's own failure counts as an unrecognised model.
    bus().fail("0D0E0002", "C_FindObjectsInit", CKR_DEVICE_ERROR, 1);
    monitor.onTokenInserted(bus().slotOf("0D0E0002"));
    EXPECT_TRUE(log.contains("[Ошибка мониторинга токенов] C_FindObjectsInit failed: 0x30"));
    // This failure comes after the token information was read, so the token is still listed, but
    // as an unknown one.
    EXPECT_THROW(monitor.userToken(decimalSerial("0D0E0002")), UserTokenNotPresent);
    EXPECT_EQ(monitor.token(decimalSerial("0D0E0002"))->serial(), decimalSerial("0D0E0002"));

    // Per-token failures do not fail a scan.
    bus().fail("0D0E0001", "C_GetSlotInfo", CKR_DEVICE_ERROR, 1);
    // True does not mean that each token on the bus has been listed: a slot whose query failed
    // does not change the result.
    EXPECT_TRUE(monitor.rescan());
}

// Takes every signal in the emitting thread (as a direct connection does)
// and has another thread read the list meanwhile: a signal emitted while the
// list is still locked keeps that reader waiting, and a receiver that asked
// the monitor itself would deadlock.
class ListReadableWhileSignalled {
public:
    explicit ListReadableWhileSignalled(TokenMonitor &monitor) : monitor_(monitor)
    {
        const auto check = [this] { readFromAnotherThread(); };
        // There is no receiver object, so Qt runs the check directly in the emitting thread and
        // ties the connections to no receiver's lifetime. The lambda takes no arguments, which Qt
        // allows, so one serves four different signals.
        connections_ = {
            QObject::connect(&monitor, &TokenMonitor::adminTokenConnected, check),
            QObject::connect(&monitor, &TokenMonitor::tokenConnected, check),
            QObject::connect(&monitor, &TokenMonitor::tokenCountChanged, check),
            QObject::connect(&monitor, &TokenMonitor::error, check),
        };
    }
    // The lambda holds this object's pointer, so the connections must be cut before it goes, or a
    // later signal would call into a destroyed object.
    ~ListReadableWhileSignalled()
    {
        for (const QMetaObject::Connection &connection : connections_)
            QObject::disconnect(connection);
    }
    // The counters are read without the mutex: ask for them after the steps that emit signals have
    // returned.
    int signalCount() const { return signalCount_; }
    int unreadable() const { return unreadable_; }

private:
    void readFromAnotherThread()
    {
        // launch::async forces a separate thread. Under the default policy the call could be
        // deferred, and wait_for would then never report it as ready.
        std::future<int> reader = std::async(std::launch::async, [this] { return monitor_.tokenCount(); });
        std::lock_guard<std::mutex> lock(mutex_);
        ++signalCount_;
        // The time limit turns a would-be deadlock into a count: a reader blocked by the list's
        // lock cannot finish before this handler returns.
        if (reader.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            ++unreadable_;
        // The destructor of a future from std::async waits for its thread, so dropping it here
        // would block the emitter while it still holds the lock.
        readers_.push_back(std::move(reader));  // a reader still waiting is joined later, not here
    }

    TokenMonitor &monitor_;
    std::vector<QMetaObject::Connection> connections_;
    std::mutex mutex_;
    std::vector<std::future<int>> readers_;
    int signalCount_ = 0;
    int unreadable_ = 0;
};

TEST(TokenMonitorSteps, EverySignalIsEmittedWithTheListUnlocked)
{
    bus().create("0D100001", {"--label", "RuvevInit"});
    bus().create("0D100002", {"--label", "RuvevInit"});
    bus().create("0D100003");
    bus().create("0D100004", {"--model", "unknown"});
    SteppedMonitor monitor;
    {
        // The inner scope disconnects the check and joins its readers before the monitor is
        // queried for the last time.
        ListReadableWhileSignalled check(monitor);
        monitor.onTokenInserted(bus().slotOf("0D100001"));  // adminTokenConnected, tokenCountChanged
        monitor.onTokenInserted(bus().slotOf("0D100002"));  // error: a second administrator token
        monitor.onTokenInserted(bus().slotOf("0D100003"));  // tokenConnected, tokenCountChanged
        monitor.onTokenInserted(bus().slotOf("0D100004"));
        ASSERT_TRUE(monitor.rescan());                        // the user entry dropped
        // The administrator entry goes first to make room for the promotion, since a second
        // administrator token is refused.
        monitor.onTokenRemoved(bus().slotOf("0D100001"));   // adminTokenConnected(false)
        monitor.promoteToAdminToken(decimalSerial("0D100004"));
        // The least number expected: 2 for the first arrival, 1 for the refusal, 2 each for the
        // user and the unknown token, 1 for the entry dropped by the rescan, 2 for the removal and
        // 2 for the promotion. What the rescan finds again adds more.
        EXPECT_GE(check.signalCount(), 12);
        EXPECT_EQ(check.unreadable(), 0);
    }
    EXPECT_EQ(monitor.adminToken()->serial(), decimalSerial("0D100004"));
}

}  // namespace
