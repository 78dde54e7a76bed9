// Many tokens updated at once, each by a task of its own as the run starts
// them: each task with its own log and token, the database records (and the
// profile counts read with them) serialised by the model; and a whole run
// of sixteen tokens, which the token library's calls show running fifteen
// tasks at a time, none of them on the run's own thread.
#include "testing/qt_print.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/tokens/wrapped_library.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "workflows/firmware_update_model.h"
#include "workflows/tests/page_stand_ins.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace workflowstest;
using vlworkstationtest::Workstation;

namespace {

// The token library's calls as the run makes them: the firmware writes
// (which thread, how many at once) and the reading of one token's
// information, held back so that the scan lists that token last.
namespace library {

std::mutex mutex;
std::condition_variable changed;
bool armed = false;
CK_SLOT_ID heldSlot = 0;
int registeredOthers = 0;  // tokens the monitor registered since arming
int writersIn = 0;
int writersEntered = 0;
int mostWritersAtOnce = 0;
std::set<QThread *> writerThreads;

constexpr int kPoolSize = 15;
constexpr auto kHoldLimit = std::chrono::seconds(60);

CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (armed && slot == heldSlot)
            changed.wait_for(lock, kHoldLimit, [] { return registeredOthers >= kPoolSize; });
    }
    return vltokentest::wrapLibrary().real.standard->C_GetTokenInfo(slot, info);
}

CK_RV slotManage(CK_SLOT_ID slot, CK_ULONG mode, CK_VOID_PTR value)
{
    if (mode != VL_SLOT_WRITE_FIRMWARE)
        return vltokentest::wrapLibrary().real.extended->C_EX_SlotManage(slot, mode, value);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!armed)
            return vltokentest::wrapLibrary().real.extended->C_EX_SlotManage(slot, mode, value);
    }
    {
        // Each of the first fifteen writes waits for the other fourteen, so
        // that the pool is full while the sixteenth task waits its turn.
        std::unique_lock<std::mutex> lock(mutex);
        writerThreads.insert(QThread::currentThread());
        ++writersEntered;
        mostWritersAtOnce = std::max(mostWritersAtOnce, ++writersIn);
        changed.notify_all();
        changed.wait_for(lock, kHoldLimit, [] { return writersEntered >= kPoolSize; });
    }
    const CK_RV rv = vltokentest::wrapLibrary().real.extended->C_EX_SlotManage(slot, mode, value);
    std::lock_guard<std::mutex> lock(mutex);
    --writersIn;
    changed.notify_all();
    return rv;
}

void wrap()
{
    vltokentest::WrappedLibrary &wrapped = vltokentest::wrapLibrary();
    wrapped.standard.C_GetTokenInfo = getTokenInfo;
    wrapped.extended.C_EX_SlotManage = slotManage;
}

}  // namespace library

vlworkstationtest::WorkstationOptions workstationOptions()
{
    vlworkstationtest::WorkstationOptions options;
    options.libraryReady = library::wrap;
    return options;
}

const auto *const workstation = vlworkstationtest::installWorkstation(workstationOptions());

TEST(FirmwareUpdateConcurrency, UpdatesManyTokensAtOnce)
{
    Workstation &workstation = Workstation::current();
    std::map<QString, FirmwareUpdateResult> expected;
    for (int i = 1; i <= 7; ++i) {
        const std::string busSerial = "0C00000" + std::to_string(i);
        const QString serial = workstation.createUserToken(busSerial);
        // One token among them refuses the write.
        if (i == 4)
            workstation.tokens().fail(busSerial, "C_EX_SlotManage:133", 0x30);
        expected[serial] = i == 4 ? UpdateFailed : UpdateOk;
    }

    FirmwareUpdateViewStandIn page;  // the model's parent; not attached
    auto *model = new FirmwareUpdateModel(&page);
    const std::vector<FirmwareImage> images = {readFirmwareImage(vltokentest::makeSignedFirmwareImage())};
    model->setFirmwares(&images);

    constexpr int kRounds = 2;
    std::map<QString, std::vector<FirmwareUpdateResult>> results;
    for (const auto &entry : expected)
        results[entry.first].resize(kRounds);
    std::vector<std::thread> tasks;
    for (auto &[serial, rounds] : results)
        tasks.emplace_back([model, serial = serial, &rounds = rounds] {
            for (FirmwareUpdateResult &result : rounds)
                result = model->updateToken(serial);
        });
    for (std::thread &task : tasks)
        task.join();

    for (const auto &[serial, rounds] : results)
        EXPECT_EQ(rounds, std::vector<FirmwareUpdateResult>(kRounds, expected[serial])) << serial.toStdString();
    EXPECT_EQ(workstation.database().query(
                  "SELECT COUNT(*), COUNT(DISTINCT TokenId) FROM FirmwaresUpdate;"),
              "12|12\n");
}

// Sixteen tokens: the token listed last after the run's rescan has the
// lowest serial, so the run waits for its task first while it still waits
// for a pool thread. Whoever waits must not run it: fifteen threads of the
// pool write firmware, fifteen at most at once, and the run's own thread
// none.
TEST(FirmwareUpdateConcurrency, SixteenTokensRunFifteenTasksAtATime)
{
    Workstation &workstation = Workstation::current();
    workstation.unplugTokens();
    std::vector<QString> serials;
    for (int i = 16; i >= 1; --i) {
        char busSerial[9];
        std::snprintf(busSerial, sizeof busSerial, "0C0001%02X", i);
        serials.push_back(workstation.createUserToken(busSerial));
    }
    std::sort(serials.begin(), serials.end());

    FirmwareUpdateViewStandIn page;
    auto *model = new FirmwareUpdateModel(&page);
    const std::vector<FirmwareImage> images = {readFirmwareImage(vltokentest::makeSignedFirmwareImage())};
    model->setFirmwares(&images);
    std::atomic<QThread *> runThread{nullptr};
    QObject::connect(model, &FirmwareUpdateModel::setProgressText, model,
                     [&runThread] { runThread = QThread::currentThread(); }, Qt::DirectConnection);
    QObject registrations;
    QObject::connect(&TokenMonitor::instance(), &TokenMonitor::tokenConnected, &registrations,
                     [lowest = serials.front()](const QString &serial) {
                         std::lock_guard<std::mutex> lock(library::mutex);
                         if (library::armed && serial != lowest)
                             ++library::registeredOthers;
                         library::changed.notify_all();
                     },
                     Qt::DirectConnection);
    {
        std::lock_guard<std::mutex> lock(library::mutex);
        library::heldSlot = TokenMonitor::instance().userToken(serials.front())->slotId();
        library::armed = true;
    }

    UpdateResult result;
    std::thread run([&] { result = model->updateAll(); });
    run.join();
    {
        std::lock_guard<std::mutex> lock(library::mutex);
        library::armed = false;
    }
    QString expected;
    for (const QString &serial : serials)
        expected += QStringLiteral("Токен %1: Токен успешно обновлён. Переподключите токен вручную\n").arg(serial);
    EXPECT_EQ(result.text, expected);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(TokenMonitor::instance().userTokenSerials().back(), serials.front()) << "the scan's order";
    std::lock_guard<std::mutex> lock(library::mutex);
    EXPECT_EQ(library::writersEntered, 16);
    EXPECT_EQ(library::mostWritersAtOnce, 15);
    EXPECT_EQ(library::writerThreads.size(), 15u);
    EXPECT_EQ(library::writerThreads.count(runThread.load()), 0u) << "a task ran on the run's thread";
}

}  // namespace
