// The end of a token's initialisation: the database record and the PIN/PUK
// envelopes; and the partial initialisation's only step after phase 1.
#include "workflows/init_tokens_model.h"

#include "services/database_accessor.h"
#include "services/exceptions.h"
#include "token/classes/user_token.h"
#include "token/exceptions.h"
#include "token/scope_guard.h"
#include "workflows/failure_handling.h"
#include "workflows/secret_wipe.h"
#include "workflows/token_task_support.h"

#include <QStringList>

#include <algorithm>

namespace {

// A partial run issues nothing and so has no administrator certificate of
// its own: the certificate the page read from the administrator token is
// no CA certificate of the tokens, and is left out of their record.
InitTokensModel::CertificateMap partialRecordCertificates(InitTokensModel::CertificateMap certificates)
{
    const auto cas = certificates.find(CaCert);
    if (cas != certificates.end())
        cas->second.erase(std::remove_if(cas->second.begin(), cas->second.end(),
                                         [](const Certificate &ca) { return !ca.adminTokenSerial.isEmpty(); }),
                          cas->second.end());
    return certificates;
}

}  // namespace

InitTokenResult InitTokensModel::finishToken(const CertificateMap &tokenCertificates, const QString &adminSerial,
                                             const QString &serial)
{
    ActionLog *log = logOf(serial);
    if (!log)
        return InitFailed;
    std::vector<PinPukRecord> records;
    auto wipeCopy = onScopeExit([&records] { wipe(records); });
    try {
        log->append("Заношу информацию в базу данных");
        QStringList hashes;
        for (const FirmwareImage &image : runFirmwares())
            hashes << QString::fromLatin1(image.sha256.toHex());
        bool recorded = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            recorded = DatabaseAccessor::instance().insertInitialization(tokenCertificates, adminSerial, serial, hashes,
                                                                         profilesCount_, businessSystems_);
            const auto kept = pinPukRecords_.find(serial);
            if (recorded && kept != pinPukRecords_.end())
                records = kept->second;
        }
        // The accessor has reported the failure; the token is formatted
        // again in a later run, so nothing is printed for this one.
        if (!recorded)
            return InitDatabaseFailed;
        log->append("OK");
        log->append("Печатаю PIN- и PUK-коды");
        printPinPuk(records);
        forgetPinPukRecords(serial);
        log->append("OK");
        log->append("КОНЕЦ ИНИЦИАЛИЗАЦИИ");
        log->endOperation();
        return InitOk;
    } catch (const PrintException &e) {
        reportFailure(e, *log);
        return InitPrintFailed;
    } catch (const std::exception &e) {
        reportFailure(e, *log);
        return InitFailed;
    } catch (...) {
        return InitFailed;
    }
}

void InitTokensModel::forgetPinPukRecords(const QString &serial)
{
    // Printed envelopes are the only copy the codes need.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = pinPukRecords_.find(serial);
    if (kept == pinPukRecords_.end())
        return;
    wipe(kept->second);
    pinPukRecords_.erase(kept);
}

void InitTokensModel::forgetAllPinPukRecords()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[serial, records] : pinPukRecords_)
        wipe(records);
    pinPukRecords_.clear();
}

InitTokenResult InitTokensModel::finishPartialToken(const QString &serial)
{
    ActionLog *log = logOf(serial);
    if (!log)
        return InitFailed;
    try {
        currentUserToken(serial)->blockDefaultPins();
        return finishToken(partialRecordCertificates(certificates_), QString(), serial);
    } catch (...) {
        return tokenStepFailure(*log, serial);
    }
}
