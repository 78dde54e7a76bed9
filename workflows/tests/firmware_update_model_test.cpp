// The firmware-update model without tokens: its wiring, the refusal when no
// user token is connected, and the results' texts.
#include "services/settings.h"
#include "testing/qt_print.h"
#include "workflows/firmware_update_model.h"
#include "workflows/tests/page_stand_ins.h"
#include "workflows/tests/qt_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

using namespace workflowstest;

namespace {

class FirmwareUpdateModelTest : public ::testing::Test {
protected:
    // The models' signals and the processEvents() call below need an application object, so it is
    // there before each test builds a model.
    void SetUp() override { ensureApplication(); }
};

TEST_F(FirmwareUpdateModelTest, RefusesAViewWithoutTheStartSignal)
{
    QObject plain;
    // Braces make this a temporary; with parentheses the statement would declare a reference named
    // plain instead.
    EXPECT_THROW(FirmwareUpdateModel{&plain}, std::logic_error);
}

TEST_F(FirmwareUpdateModelTest, TakesTheCleanUpThresholdFromTheSettingsAndIsAChildOfItsView)
{
    FirmwareUpdateViewStandIn view;
    auto *model = new FirmwareUpdateModel(&view);
    EXPECT_EQ(model->parent(), &view);
    // Emitted after the model is built, because only an object already connected receives a
    // signal. The value is checked straight away, with no event loop in between, so delivery has
    // to be direct.
    emit Settings::instance().maxUnusedDevices(123);
    EXPECT_EQ(model->maxUnusedDevices(), 123u);
}

TEST_F(FirmwareUpdateModelTest, WithoutAUserTokenAsksForOneAndStartsNoRun)
{
    FirmwareUpdateViewStandIn view;
    auto *model = new FirmwareUpdateModel(&view);
    view.attach(*model);
    // One default image keeps the list from being empty, so the refusal below is due to the absent
    // token alone.
    const std::vector<FirmwareImage> images(1);
    model->setFirmwares(&images);
    ASSERT_TRUE(view.startAndWait(std::chrono::seconds(5)));
    EXPECT_EQ(view.results, (std::vector<TextAndSuccess>{{"Подключите токен", false}}));
    // Handles what is still queued, so that a progress text posted late would show up in the
    // check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.progressTexts.empty());
}

TEST_F(FirmwareUpdateModelTest, ResultTexts)
{
    EXPECT_EQ(FirmwareUpdateModel::resultText(UpdateOk), "Токен успешно обновлён");
    EXPECT_EQ(FirmwareUpdateModel::resultText(UpdateFailed), "Не удаётся обновить устройство");
    EXPECT_EQ(FirmwareUpdateModel::resultText(UpdateSignatureFailed), "Не удаётся проверить подпись образа ПО");
    // Numbers passed directly, a negative one included, get the text of UpdateFailed, not an empty
    // one.
    EXPECT_EQ(FirmwareUpdateModel::resultText(3), "Не удаётся обновить устройство");
    EXPECT_EQ(FirmwareUpdateModel::resultText(-1), "Не удаётся обновить устройство");
}

}  // namespace
