// Phase 1 of an initialisation, per token: firmware signatures, formatting,
// root certificates, firmware.
#include "workflows/init_tokens_model.h"

#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/scope_guard.h"
#include "workflows/failure_handling.h"
#include "workflows/secret_wipe.h"
#include "workflows/token_task_support.h"

namespace {

// PKCS#11 failures after which reconnecting the token may help:
// CKR_FUNCTION_FAILED, CKR_DEVICE_REMOVED and CKR_DEVICE_ERROR.
bool reconnectMayHelp(std::uint32_t rv) { return rv == 0x06 || rv == 0x1F || rv == 0x30; }

}  // namespace

// Turns what prepareTokenSteps throws into a result, because Phase::collect sees only the returned
// value; the later phases carry on just with the serials that gave InitOk.
InitTokenResult InitTokensModel::prepareToken(const QString &serial)
{
    ActionLog *log = logOf(serial);
    if (!log)
        return InitFailed;
    // Runs on every way out, failures included; when the task failed, Phase::collect later
    // replaces this text with the result's.
    auto done = onScopeExit([this, &serial] { showTokenText(serial, kTaskDoneText); });
    try {
        prepareTokenSteps(serial, *log);
        return InitOk;
    } catch (const Pkcs11Exception &e) {
        if (reportPkcs11Failure(e, *log, serial))
            return InitReconnectMayHelp;
        // Reached when reportPkcs11Failure gives false: rv 0x30 then yields InitReconnectMayHelp,
        // rv 0x05 InitFailed.
        return reconnectMayHelp(e.rv()) ? InitReconnectMayHelp : InitFailed;
    } catch (const UserTokenNotPresent &e) {
        reportTokenGone(e, *log);
        return InitReconnectMayHelp;
    } catch (const EngineException &e) {
        log->append("[Не удалось переподключить токен] ");
        reportFailure(e, *log);
        return InitFailed;
    } catch (const VlCryptException &e) {
        log->append("Не удаётся проверить подпись образа ПО");
        appendVerificationKeyText(serial, *log);
        writeGlobalLogSafely();
        reportFailure(e, *log);
        return InitImageSignatureFailed;
    } catch (const std::exception &e) {
        reportFailure(e, *log);
        return InitFailed;
    } catch (...) {
        return InitFailed;
    }
}

void InitTokensModel::prepareTokenSteps(const QString &serial, ActionLog &log)
{
    // One copy serves both the signature check and the write, so the images written at the end are
    // the ones checked here.
    const std::vector<FirmwareImage> firmwares = runFirmwares();

    log.append("Проверяю подписи образов ПО");
    showTokenText(serial, QStringLiteral("Проверка подписей образов ПО"));
    // Checked before formatting: an exception here ends the phase while the token is still
    // unformatted.
    for (const FirmwareImage &image : firmwares)
        currentUserToken(serial)->verifyFirmwareSignature(image);
    log.append("ОК");

    log.append("Форматирую устройство");
    showTokenText(serial, QStringLiteral("Форматирование"));
    std::vector<PinPukRecord> records;
    // Covers a format that throws after filling some records; after the swap below it wipes what
    // the map held before.
    auto wipeRecords = onScopeExit([&records] { wipe(records); });
    currentUserToken(serial)->format(records, profilesCount_);
    log.append("OK");
    {
        // Tasks of other tokens use the same map. The swap hands the new codes over without
        // copying them, so no second copy is left behind.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<PinPukRecord> &kept = pinPukRecords_[serial];
        wipe(kept);
        kept.swap(records);
    }

    log.append("Импортирую корневые сертификаты");
    showTokenText(serial, QStringLiteral("Импорт корневых сертификатов"));
    currentUserToken(serial)->importRootCertificates(runCertificates(RootCert));
    log.append("OK");

    if (!firmwares.empty()) {
        log.append("Записываю прошивки");
        showTokenText(serial, QStringLiteral("Запись прошивок"));
        try {
            currentUserToken(serial)->updateFirmware(firmwares);
        } catch (...) {
            appendVerificationKeyText(serial, log);
            // Rethrown unchanged, so that prepareToken still picks the result by the exception's
            // own type.
            throw;
        }
        log.append("OK");
    }
}
