// The firmware update end to end on a workstation: simulated tokens with the
// real token monitor and device-service helper, the database reached
// through ODBC, images signed by openssl with Debian's GOST engine. What it
// wrote is read back with sqlite3 or psql and sha256sum.
#include "services/action_log.h"
#include "services/settings.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/qt_print.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/pin_puk_record.h"
#include "token/classes/token_monitor.h"
#include "vl_version.h"
#include "workflows/firmware_update_model.h"
#include "workflows/tests/page_stand_ins.h"
#include "workflows/tests/run_expectations.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace workflowstest;
using vlworkstationtest::Workstation;

namespace {

const auto *const workstation = vlworkstationtest::installWorkstation();

// The verification key of another signer: images signed with the firmware
// key do not verify against it.
std::string readOtherVerificationKey()
{
    vltest::ProcessOptions options;
    options.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
    const vltest::ProcessResult key =
        vltest::runProcess({"python3", vltest::sourceDir() + "/testing/tokens/firmware_image.py", "verification-key",
                            vltokentest::tokenFixturePath("root.key")},
                           options);
    if (key.exitCode != 0)
        throw std::runtime_error("firmware_image.py: " + key.err);
    std::string text = key.out;
    text.erase(text.find_last_not_of("\r\n") + 1);
    return text;
}

const std::string &otherVerificationKey()
{
    static const std::string key = readOtherVerificationKey();
    return key;
}

// Where the log file's line with the text stands (lines end in CR LF).
size_t lineAt(const std::string &logText, const std::string &line)
{
    return logText.find("] " + line + "\r\n");
}

// A per-token log file: its name ends in "_" + the 10-digit serial + ".log".
bool isTokenLog(const std::string &name)
{
    return QRegularExpression("_\\d{10}\\.log$").match(QString::fromStdString(name)).hasMatch();
}

class FirmwareUpdateE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vltokentest::FirmwareImageSpec second;
        second.payloadSize = 900;
        second.crc = 0x0BADF00D;
        second.os = 2;
        images_ = new std::vector<FirmwareImage>{readFirmwareImage(vltokentest::makeSignedFirmwareImage()),
                                                 readFirmwareImage(vltokentest::makeSignedFirmwareImage(second))};
    }

    void SetUp() override
    {
        unplugUserTokens();
        model_ = new FirmwareUpdateModel(&view_);
        view_.attach(*model_);
        model_->setFirmwares(images_);
    }

    // A user token whose verification key is the firmware fixtures' or the
    // one given (the later --verification-key wins).
    static QString createToken(const std::string &busSerial, const std::string &verificationKey = {})
    {
        if (verificationKey.empty())
            return Workstation::current().createUserToken(busSerial);
        return Workstation::current().createUserToken(busSerial, {"--verification-key", verificationKey});
    }

    static void unplugUserTokens() { Workstation::current().unplugTokens(); }

    static std::string query(const std::string &sql) { return Workstation::current().database().query(sql); }

    static std::string successLine(const QString &serial)
    {
        return "Токен " + serial.toStdString() + ": Токен успешно обновлён. Переподключите токен вручную\n";
    }

    FirmwareUpdateViewStandIn view_;
    FirmwareUpdateModel *model_ = nullptr;  // a child of the view
    static std::vector<FirmwareImage> *images_;
};

std::vector<FirmwareImage> *FirmwareUpdateE2e::images_ = nullptr;

// Three tokens, the last of which checks firmware with another key: its
// failure is listed first, then the two updates in ascending order; each
// update is a new Tokens row with the images' hashes and the token's
// profile count, and a FirmwaresUpdate row with the build's version.
TEST_F(FirmwareUpdateE2e, UpdatesEveryTokenWhoseKeyVerifiesTheImages)
{
    const QString first = createToken("0F000011");
    const QString second = createToken("0F000012");
    const QString foreign = createToken("0F000013", otherVerificationKey());
    std::vector<PinPukRecord> records;
    vltokentest::waitForUserToken(first)->format(records, 3);
    const std::vector<std::string> logsBefore = Workstation::logFiles();

    ASSERT_TRUE(view_.startAndWait());
    ASSERT_EQ(view_.results.size(), 1u);
    EXPECT_EQ(view_.results[0].first.toStdString(),
              "Токен " + foreign.toStdString() + ": Не удаётся проверить подпись образа ПО\n" + successLine(first) +
                  successLine(second));
    EXPECT_FALSE(view_.results[0].second);
    EXPECT_EQ(view_.progressTexts, (std::vector<QString>{"Очистка неиспользуемых устройств", "Обновление прошивок"}));

    std::string hashes;
    for (const std::string &column : expectedFirmwareColumns(*images_))
        hashes += (hashes.empty() ? "" : "|") + column;
    EXPECT_EQ(query("SELECT Serial, Firmware1, Firmware2, Firmware3, Firmware4, ProfilesCount FROM Tokens "
                    "ORDER BY Serial;"),
              first.toStdString() + "|" + hashes + "|3\n" + second.toStdString() + "|" + hashes + "|0\n");
    EXPECT_EQ(query("SELECT t.Serial, f.RuvevVersion FROM FirmwaresUpdate f JOIN Tokens t ON t.Id = f.TokenId "
                    "ORDER BY t.Serial;"),
              first.toStdString() + "|" VL_VERSION_ID "\n" + second.toStdString() + "|" VL_VERSION_ID "\n");

    // The run names its images in the global log.
    const QStringList global = ActionLog::instance().lines();
    const auto named = [&](const FirmwareImage &image) {
        return std::find_if(global.begin(), global.end(), [&](const QString &line) {
            return line.endsWith("Обновление прошивки: " + image.description());
        });
    };
    EXPECT_LT(named((*images_)[0]), named((*images_)[1]));
    EXPECT_NE(named((*images_)[1]), global.end());

    // Only the failed token leaves a log file, beside files of the global
    // log (two writes within one millisecond give one file).
    const std::vector<std::string> added = Workstation::newLogFiles(logsBefore);
    std::vector<std::string> tokenLogs;
    for (const std::string &name : added)
        if (isTokenLog(name))
            tokenLogs.push_back(name);
    ASSERT_EQ(tokenLogs.size(), 1u) << testing::PrintToString(added);
    EXPECT_GE(added.size(), 2u) << testing::PrintToString(added);
    EXPECT_TRUE(QString::fromStdString(tokenLogs[0]).endsWith("_" + foreign + ".log")) << tokenLogs[0];
    const std::string text = Workstation::readLogFile(tokenLogs[0]);
    const size_t checking = lineAt(text, "Проверяю подписи образов ПО");
    const size_t refused = lineAt(text, "Не удается проверить подпись образа ПО");
    const size_t keyText = text.find("] Ключ проверки ПО:\r\nПарамсет ");
    const size_t error = text.find("] [Ошибка] vl_crypt_ec_verify failed: ");
    EXPECT_NE(lineAt(text, "СТАРТ ОБНОВЛЕНИЯ ПРОШИВКИ"), std::string::npos) << text;
    EXPECT_LT(checking, refused) << text;
    EXPECT_LT(refused, keyText) << text;
    EXPECT_LT(keyText, error) << text;
    EXPECT_NE(error, std::string::npos) << text;
    EXPECT_EQ(text.find("Обновляю устройство"), std::string::npos) << text;
}

TEST_F(FirmwareUpdateE2e, WhenEveryTokenIsUpdatedTheRunSucceeds)
{
    const QString first = createToken("0F000021");
    const QString second = createToken("0F000022");
    const std::vector<std::string> logsBefore = Workstation::logFiles();
    ASSERT_TRUE(view_.startAndWait());
    EXPECT_EQ(view_.results, (std::vector<TextAndSuccess>{
                                 {QString::fromStdString(successLine(first) + successLine(second)), true}}));
    EXPECT_TRUE(Workstation::newLogFiles(logsBefore).empty());
}

// A write the token refuses (here as a token pulled out during the write
// reports it) fails that token: its log and a file of the global log.
TEST_F(FirmwareUpdateE2e, AWriteTheTokenRefusesFailsThatToken)
{
    const QString serial = createToken("0F000031");
    Workstation::current().tokens().fail("0F000031", "C_EX_SlotManage:133", 0x32);
    const std::vector<std::string> logsBefore = Workstation::logFiles();
    ASSERT_TRUE(view_.startAndWait());
    Workstation::current().tokens().clearFailures();
    EXPECT_EQ(view_.results, (std::vector<TextAndSuccess>{
                                 {"Токен " + serial + ": Не удаётся обновить устройство\n", false}}));
    const std::vector<std::string> added = Workstation::newLogFiles(logsBefore);
    ASSERT_EQ(added.size(), 2u) << testing::PrintToString(added);
    const auto tokenLog = std::find_if(added.begin(), added.end(), isTokenLog);
    ASSERT_NE(tokenLog, added.end());
    EXPECT_TRUE(QString::fromStdString(*tokenLog).endsWith("_" + serial + ".log")) << *tokenLog;
    EXPECT_EQ(std::count_if(added.begin(), added.end(), isTokenLog), 1);
    const std::string text = Workstation::readLogFile(*tokenLog);
    EXPECT_NE(lineAt(text, "[Ошибка] C_EX_SlotManage failed: 0x32"), std::string::npos) << text;
    // The session was opened again: the token still answers.
    EXPECT_NO_THROW(TokenMonitor::instance().userToken(serial)->readProfilesCount());
}

// A failure while a failure is handled (here: no log file can be written)
// stays in the task: every token keeps its result and the run its summary.
TEST_F(FirmwareUpdateE2e, LogsThatCannotBeWrittenChangeNoResult)
{
    const QString foreign = createToken("0F000051", otherVerificationKey());
    const QString refused = createToken("0F000052");
    Workstation::current().tokens().fail("0F000052", "C_EX_SlotManage:133", 0x30);
    {
        vlworkstationtest::UnwritableLogs unwritable;
        ASSERT_TRUE(view_.startAndWait());
    }
    Workstation::current().tokens().clearFailures();
    EXPECT_EQ(view_.results, (std::vector<TextAndSuccess>{
                                 {"Токен " + foreign + ": Не удаётся проверить подпись образа ПО\n" + "Токен " +
                                      refused + ": Не удаётся обновить устройство\n",
                                  false}}));
}

// The devices that tokens pulled out left behind: "devices" lines of the
// bus that are phantoms.
size_t phantomDeviceCount()
{
    std::istringstream lines(Workstation::current().tokens().vltoken({"devices"}));
    size_t phantoms = 0;
    for (std::string line; std::getline(lines, line);)
        phantoms += line.find("\tphantom\t") != std::string::npos ? 1 : 0;
    return phantoms;
}

// The update cleans up unused devices as an initialisation does, at the
// threshold the settings gave this model.
TEST_F(FirmwareUpdateE2e, RemovesUnusedDevicesFromItsOwnThresholdOn)
{
    createToken("0F000061");
    unplugUserTokens();
    const size_t phantoms = phantomDeviceCount();
    ASSERT_GE(phantoms, 2u);
    createToken("0F000062");

    emit Settings::instance().maxUnusedDevices(phantoms + 1);
    ASSERT_TRUE(view_.startAndWait());
    EXPECT_EQ(phantomDeviceCount(), phantoms);

    emit Settings::instance().maxUnusedDevices(phantoms);
    ASSERT_TRUE(view_.startAndWait());
    EXPECT_EQ(phantomDeviceCount(), 0u);
    EXPECT_EQ(view_.progressTexts.front(), "Очистка неиспользуемых устройств");
}

// The tokens can go between the page's check and the run's look for them.
TEST_F(FirmwareUpdateE2e, ARunThatFindsNoUserTokenSaysSo)
{
    const QFuture<UpdateResult> run = QtConcurrent::run([this] { return model_->updateAll(); });
    ASSERT_TRUE(vltokentest::waitUntil([&] { return run.isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(run.result().text, "Не подключено ни одного токена пользователя");
    EXPECT_TRUE(run.result().error);
}

// Last: nothing reconnects to a database that went down. The update itself
// is done, but without its record it counts as failed, and the token's log
// is not written.
TEST_F(FirmwareUpdateE2e, WithoutTheDatabaseTheUpdateFailsAndWritesNoTokenLog)
{
    const QString serial = createToken("0F000041");
    Workstation::current().takeDatabaseDown();
    const std::vector<std::string> logsBefore = Workstation::logFiles();
    ASSERT_TRUE(view_.startAndWait());
    EXPECT_EQ(view_.results, (std::vector<TextAndSuccess>{
                                 {"Токен " + serial + ": Не удаётся обновить устройство\n", false}}));
    for (const std::string &name : Workstation::newLogFiles(logsBefore))
        EXPECT_FALSE(isTokenLog(name)) << name;
}

}  // namespace
