// Many tokens updated at once: each task with its own log and token, the
// database records serialised by the model, the results collected in
// ascending order of serials, run after run.
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/qt_print.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "workflows/firmware_update_model.h"
#include "workflows/tests/page_stand_ins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace workflowstest;
using vlworkstationtest::Workstation;

namespace {

const auto *const workstation = vlworkstationtest::installWorkstation();

TEST(FirmwareUpdateConcurrency, UpdatesManyTokensAtOnceRunAfterRun)
{
    auto &tokens = Workstation::current().tokens();
    const std::string key = vltokentest::firmwareVerificationKey();
    std::vector<QString> updated;
    QString refused;  // its write fails; it stands among the others
    for (int i = 1; i <= 7; ++i) {
        const std::string busSerial = "0C00000" + std::to_string(i);
        tokens.create(busSerial, {"--verification-key", key});
        const QString serial = vltokentest::decimalSerial(busSerial);
        vltokentest::waitForUserToken(serial);
        if (i == 4) {
            tokens.fail(busSerial, "C_EX_SlotManage:133", 0x30);
            refused = serial;
        } else {
            updated.push_back(serial);
        }
    }

    FirmwareUpdateViewStandIn view;
    auto *model = new FirmwareUpdateModel(&view);
    view.attach(*model);
    const std::vector<FirmwareImage> images = {readFirmwareImage(vltokentest::makeSignedFirmwareImage())};
    model->setFirmwares(&images);

    QString expected = "Токен " + refused + ": Не удаётся обновить устройство\n";
    for (const QString &serial : updated)
        expected += "Токен " + serial + ": Токен успешно обновлён. Переподключите токен вручную\n";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(view.startAndWait());
        EXPECT_EQ(view.results.back(), TextAndSuccess(expected, false));
        EXPECT_EQ(Workstation::current().database().query(
                      "SELECT COUNT(*), COUNT(DISTINCT TokenId) FROM FirmwaresUpdate;"),
                  std::to_string(6 * run) + "|" + std::to_string(6 * run) + "\n");
    }
}

}  // namespace
