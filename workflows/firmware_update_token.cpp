// One token's firmware update, with an action log of its own that lives as
// long as the task and is written only on the failure paths.
#include "workflows/firmware_update_model.h"

#include "services/action_log.h"
#include "services/database_accessor.h"
#include "token/classes/token_monitor.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "workflows/failure_handling.h"
#include "workflows/token_task_support.h"

#include <QStringList>

// Runs updateTokenSteps and turns its outcome into a result, so that no exception leaves the pool
// task. The end marker is written here only when the steps return; on the exception paths
// reportFailure closes the log.
FirmwareUpdateResult FirmwareUpdateModel::updateToken(const QString &serial)
{
    ActionLog log(serial);
    log.beginOperation();
    log.append("СТАРТ ОБНОВЛЕНИЯ ПРОШИВКИ");
    try {
        const bool recorded = updateTokenSteps(serial, log);
        log.append("КОНЕЦ ОБНОВЛЕНИЯ ПРОШИВКИ");
        log.endOperation();
        // UpdateFailed here means that the steps ran to the end but the database record was not
        // written.
        return recorded ? UpdateOk : UpdateFailed;
    } catch (const Pkcs11Exception &e) {
        reportFailure(e, log);
        try {
            // The token is looked up again by its serial. If that or the reopening throws, the
            // second failure is logged as well and the result stays UpdateFailed.
            currentUserToken(serial)->reopenSession();
        } catch (const std::exception &gone) {
            reportFailure(gone, log);
        }
        return UpdateFailed;
    } catch (const VlCryptException &e) {
        // Spelt with "е" here, unlike the result's text.
        log.append("Не удается проверить подпись образа ПО");
        // Goes before reportFailure, which writes the log file: text appended later would not be
        // in that file.
        appendVerificationKeyText(serial, log);
        writeGlobalLogSafely();
        reportFailure(e, log);
        return UpdateSignatureFailed;
    } catch (const std::exception &e) {
        reportFailure(e, log);
        return UpdateFailed;
    } catch (...) {
        reportHandlingFailure();
        return UpdateFailed;
    }
}

bool FirmwareUpdateModel::updateTokenSteps(const QString &serial, ActionLog &log)
{
    const std::vector<FirmwareImage> images = runFirmwares();
    log.append("Проверяю подписи образов ПО");
    // All images are checked before the first write, so an exception for the second of two leaves
    // the token without either.
    for (const FirmwareImage &image : images)
        currentUserToken(serial)->verifyFirmwareSignature(image);
    log.append("ОК");  // Cyrillic letters

    const std::shared_ptr<UserToken> token = currentUserToken(serial);
    log.append("Обновляю устройство");
    token->updateFirmware(images);

    log.append("Заношу информацию в базу данных");
    QStringList hashes;
    for (const FirmwareImage &image : images)
        hashes << QString::fromLatin1(image.sha256.toHex());
    // Taken only after the long device work, so that tokens update in parallel, and held until the
    // insert has returned.
    std::lock_guard<std::mutex> lock(mutex_);
    const CK_ULONG profilesCount = token->readProfilesCount();
    return DatabaseAccessor::instance().insertFirmwareUpdate(serial, hashes, static_cast<int>(profilesCount));
}
