// A user token's software verification key and the wait for the token's own
// check of newly written firmware.
#include "services/device_service.h"
#include "token/classes/token_monitor.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/openssl_values.h"
#include "token/pkcs11_module.h"
#include "token/vl_crypt_wrapper.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

constexpr unsigned long kPollIntervalMs = 1000;

}  // namespace

SoftwareVerificationKey UserToken::softwareVerificationKey()
{
    // Null pointers make the first call report only the lengths; the second call, with buffers of
    // those sizes, fetches the bytes.
    CK_ATTRIBUTE attributes[] = {{CKA_GOSTR3410_PARAMS, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
    CK_VL_ATTRIBUTE_LIST list{1, attributes, 2};
    if (CK_RV rv = functionListExtended->C_EX_SlotManage(slotId(), VL_SLOT_VERIFICATION_KEY, &list))
        throw Pkcs11Exception(rv, "C_EX_SlotManage");
    SoftwareVerificationKey key;
    key.paramset.resize(attributes[0].ulValueLen);
    key.value.resize(attributes[1].ulValueLen);
    attributes[0].pValue = key.paramset.data();
    attributes[1].pValue = key.value.data();
    if (CK_RV rv = functionListExtended->C_EX_SlotManage(slotId(), VL_SLOT_VERIFICATION_KEY, &list))
        throw Pkcs11Exception(rv, "C_EX_SlotManage");
    // The second call may report shorter lengths than the first; trimming drops the unused zero
    // bytes.
    key.paramset.resize(attributes[0].ulValueLen);
    key.value.resize(attributes[1].ulValueLen);
    return key;
}

QString UserToken::softwareVerificationKeyText()
{
    const SoftwareVerificationKey key = softwareVerificationKey();
    // The multi-argument arg replaces the markers in one pass, so a percent sign in a value is not
    // taken for a marker.
    return QString("Ключ проверки ПО:\nПарамсет %1: %2\nЗначение: %3")
        .arg(paramsetName(key.paramset), toColonHex(key.paramset.data(), key.paramset.size()),
             toColonHex(key.value.data(), key.value.size()));
}

bool UserToken::readFirmwareCheck(CK_ULONG &status)
{
    const std::vector<CK_OBJECT_HANDLE> found = findObjects(session(), tokenconst::firmwareCheckFeatureTemplate(), 2);
    if (found.size() != 1)
        return false;
    CK_ULONG value = 0;
    CK_ATTRIBUTE attribute{CKA_VL_FIRMWARE_STATUS, &value, sizeof value};
    if (functionList->C_GetAttributeValue(session(), found.front(), &attribute, 1) != CKR_OK)
        return false;
    // Set only on success, so a failed read leaves the caller's variable as it was and the pollers
    // keep the last stored status.
    status = value;
    return true;
}

// A failed read or a status other than passed just means another round. The time is checked only
// before a round: with 2500 ms and quick reads, the token is read at about 0, 1000 and 2000 ms and
// false comes back at about 3000. A negative time-out never expires in QElapsedTimer.
bool UserToken::pollFirmwareCheck(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(timeoutMs)) {
        CK_ULONG status = 0;
        if (readFirmwareCheck(status)) {
            firmwareCheckStatus_.store(status);
            if (status == VL_FIRMWARE_CHECK_PASSED)
                return true;
        }
        QThread::msleep(kPollIntervalMs);
    }
    return false;
}

bool UserToken::pollReturningToken(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(timeoutMs)) {
        // Until the monitor has registered the token that came back, the
        // lookup fails or finds an object whose session is gone.
        try {
            // Looked up anew each round because the registry may replace the object meanwhile; the
            // shared_ptr keeps it alive during the read. The status goes into this object, the one
            // the caller waits on.
            const std::shared_ptr<UserToken> returned = TokenMonitor::instance().userToken(serial());
            CK_ULONG status = 0;
            if (returned->readFirmwareCheck(status)) {
                firmwareCheckStatus_.store(status);
                if (status == VL_FIRMWARE_CHECK_PASSED)
                    return true;
            }
        } catch (const TokenNotPresent &) {
        } catch (const Pkcs11Exception &) {
        }
        QThread::msleep(kPollIntervalMs);
    }
    return false;
}

bool UserToken::waitFirmwareCheck(int timeoutMs)
{
    if (pollFirmwareCheck(timeoutMs))
        return true;
    // A token that did not finish its check in time gets its reader
    // restarted; only a check that then passes counts.
    const bool restarted = restartDevice(serial().toUInt());
    // Runs even when the restart failed, so the registry is refreshed either way. Because of this
    // call, waitFirmwareCheck must stay off the GUI thread as well.
    const bool rescanned = TokenMonitor::instance().rescan();
    if (!restarted || !rescanned)
        return false;
    return pollReturningToken(timeoutMs);
}
