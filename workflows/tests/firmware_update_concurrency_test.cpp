// Many tokens updated at once, each by a task of its own as the run starts
// them: each task with its own log and token, the database records (and the
// profile counts read with them) serialised by the model. The tasks are
// started on plain threads here: the run's pool hands work over through
// Qt's own locks, which the thread sanitizer cannot see (the end-to-end
// tests run the whole update the page's way).
#include "testing/qt_print.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "workflows/firmware_update_model.h"
#include "workflows/tests/page_stand_ins.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace workflowstest;
using vlworkstationtest::Workstation;

namespace {

const auto *const workstation = vlworkstationtest::installWorkstation();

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

}  // namespace
