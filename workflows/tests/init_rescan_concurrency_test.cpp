// A full initialisation in which one token's firmware check times out, so
// that its task rescans the slots, while the other tokens' tasks go on,
// looking their tokens up again at each step (also run under
// ThreadSanitizer). A program of its own: one run per process, since the
// global pool hands a later run to its waiting thread through Qt's own
// locks, which the thread sanitizer cannot see.
#include "testing/init_run/init_process.h"
#include "testing/tokens/wrapped_library.h"
#include "workflows/tests/init_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace workflowstest;
using vlinittest::InitProcess;

namespace {

// The token library's calls that order the rescan of a timed-out firmware
// check among the other tokens' steps: their passed checks are held until
// the rescan has begun, and the rescan until each of them has gone on to
// generate a key pair (its first step after looking its token up again).
namespace library {

std::mutex mutex;
std::condition_variable changed;
bool armed = false;
int checksHeld = 0;
bool rescanBegun = false;
bool rescanHeld = false;
int keyPairsDuringRescan = 0;
int othersToWaitFor = 0;

// Long enough for any token's steps; only a run that has lost its tokens
// waits so long.
constexpr auto kHoldLimit = std::chrono::seconds(30);

CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count)
{
    const CK_RV rv = vltokentest::wrapLibrary().real.standard->C_GetAttributeValue(session, object, attributes, count);
    const bool passedCheck = rv == CKR_OK && count == 1 && attributes[0].type == CKA_VL_FIRMWARE_STATUS &&
                             *static_cast<CK_ULONG *>(attributes[0].pValue) == VL_FIRMWARE_CHECK_PASSED;
    if (passedCheck) {
        std::unique_lock<std::mutex> lock(mutex);
        if (armed && !rescanBegun) {
            ++checksHeld;
            changed.wait_for(lock, kHoldLimit, [] { return rescanBegun; });
            --checksHeld;
        }
    }
    return rv;
}

CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotIds, CK_ULONG_PTR count)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (armed && !rescanBegun && checksHeld > 0) {
            rescanBegun = true;
            rescanHeld = true;
            changed.notify_all();
            changed.wait_for(lock, kHoldLimit, [] { return keyPairsDuringRescan >= othersToWaitFor; });
            rescanHeld = false;
        }
    }
    return vltokentest::wrapLibrary().real.standard->C_GetSlotList(tokenPresent, slotIds, count);
}

CK_RV generateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                      CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                      CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (rescanHeld) {
            ++keyPairsDuringRescan;
            changed.notify_all();
        }
    }
    return vltokentest::wrapLibrary().real.standard->C_GenerateKeyPair(
        session, mechanism, publicTemplate, publicCount, privateTemplate, privateCount, publicKey, privateKey);
}

void wrap()
{
    vltokentest::WrappedLibrary &wrapped = vltokentest::wrapLibrary();
    wrapped.standard.C_GetAttributeValue = getAttributeValue;
    wrapped.standard.C_GetSlotList = getSlotList;
    wrapped.standard.C_GenerateKeyPair = generateKeyPair;
}

}  // namespace library

vlinittest::InitProcessOptions processOptions()
{
    vlinittest::InitProcessOptions options;
    options.libraryReady = library::wrap;
    return options;
}

const auto *const process = vlinittest::installInitProcess(processOptions());

TEST(ConcurrentRun, AFirmwareCheckThatTimesOutRescansWhileTheOtherTokensGoOn)
{
    InitDriver driver;
    driver.standardInputs();
    driver.settings.resetDriveTimeoutS = 2;
    std::vector<QString> healthy;
    for (const char *busSerial : {"00F50103", "00F50101", "00F50102"})
        healthy.push_back(InitProcess::current().createUserToken(busSerial));
    std::sort(healthy.begin(), healthy.end());
    const QString endless = InitProcess::current().createUserToken("00F50104", {"--firmware-check", "never"});
    InitProcess::current().logInAdminToken();
    {
        std::lock_guard<std::mutex> lock(library::mutex);
        library::armed = true;
        library::othersToWaitFor = static_cast<int>(healthy.size());
    }

    const RunResult result = driver.run(InitModeFull, std::chrono::seconds(300));
    {
        std::lock_guard<std::mutex> lock(library::mutex);
        library::armed = false;
        EXPECT_TRUE(library::rescanBegun) << "no rescan came while the other checks were held";
        EXPECT_GE(library::keyPairsDuringRescan, library::othersToWaitFor);
    }
    ASSERT_TRUE(result.finished);
    QString expected = QStringLiteral("Токен %1: %2.\n").arg(endless, InitTokensModel::resultText(7));
    for (const QString &serial : healthy)
        expected += QStringLiteral("Токен %1: Успешно проинициализирован.\n").arg(serial);
    EXPECT_EQ(result.text.toStdString(), expected.toStdString());
    EXPECT_EQ(InitProcess::current().spooler().documents().size(), healthy.size());
}

}  // namespace
