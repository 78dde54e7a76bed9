// Importing the certificate the bank's CA issued for the workstation key
// onto the administrator token, and recording it.
#include "workflows/prepare_admin_token_model.h"

#include "services/action_log.h"
#include "services/database_accessor.h"
#include "token/certificate.h"
#include "token/certificate_checks.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/request_builder.h"
#include "workflows/failure_handling.h"

#include <QFile>

#include <optional>
#include <stdexcept>

namespace {

constexpr char kStartLine[] = "СТАРТ ИМПОРТА СЕРТИФИКАТА НА ТОКЕН АДМИНИСТРАТОРА";
constexpr char kEndLine[] = "КОНЕЦ ИМПОРТА СЕРТИФИКАТА НА ТОКЕН АДМИНИСТРАТОРА";
constexpr char kUnrecordedLine[] = "Сертификат уже находится на устройстве, но его импорт не записан в базу данных";

// The request beside the program, for a record of it that failed when it
// was made; nothing when there is none or it cannot be read.
std::optional<AdminCertRequest> writtenRequest(const QString &tokenSerial)
{
    QFile file(PrepareAdminTokenModel::requestFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray pem = file.readAll();
    try {
        // The serial is the caller's, not read from the file, while the public key is taken from
        // the request text. A text that yields no key gives nothing instead of failing the import.
        return AdminCertRequest{tokenSerial, QString::fromUtf8(pem), requestPublicKey(pem)};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace

PrepareAdminTokenResult PrepareAdminTokenModel::importCertificate(const QString &certFileName)
{
    ActionLog::instance().beginOperation();
    ActionLog::instance().append(kStartLine);
    // Handlers are tried in order, so the specific types stand before std::exception, which would
    // otherwise catch those derived from it and lose their separate results.
    try {
        return importSteps(certFileName);
    } catch (const OpenSslException &e) {
        reportGlobalFailure(e.what());
        return PrepareBadCertificateFile;
    } catch (const Pkcs11Exception &e) {
        reportGlobalFailure(e.what());
        // An exception thrown inside a handler is not caught by the handlers beside it, so
        // reopening the session needs a try of its own to keep the pool thread's promise. A token
        // that has gone changes the result to PrepareAdminTokenMissing; another failure here
        // leaves it PrepareFailed.
        try {
            TokenMonitor::instance().adminToken()->reopenSession();
        } catch (const AdminTokenNotPresent &gone) {
            reportGlobalFailure(gone.what());
            return PrepareAdminTokenMissing;
        } catch (...) {
            reportHandlingFailure();
        }
        return PrepareFailed;
    } catch (const KeyNotFoundException &e) {
        reportGlobalFailure(e.what());
        return PrepareKeyNotFound;
    } catch (const CertificateExistsException &e) {
        reportGlobalFailure(e.what());
        return PrepareCertificateExists;
    } catch (const AdminTokenNotPresent &e) {
        reportGlobalFailure(e.what());
        return PrepareAdminTokenMissing;
    } catch (const std::exception &e) {
        reportGlobalFailure(e.what());
        return PrepareFailed;
    } catch (...) {
        return unknownFailure();
    }
}

PrepareAdminTokenResult PrepareAdminTokenModel::importSteps(const QString &certFileName)
{
    logStep(tr("Импорт сертификата"));
    QFile file(certFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Не удалось прочитать сертификат: " + certFileName.toStdString());
    const Certificate certificate = Certificate::fromFileData(file.readAll());
    const QByteArray pem = certificate.rawData.toUtf8();

    // This result stands unless the CA check passes. The check comes before the token is touched,
    // so a certificate that is refused is not written to it.
    PrepareAdminTokenResult result = PrepareNotCaCertificate;
    if (isCaCertificate(pem)) {
        // The token may have been unplugged since the page's slot looked for it;
        // AdminTokenNotPresent then leaves for importCertificate.
        const std::shared_ptr<AdminToken> admin = TokenMonitor::instance().adminToken();
        DatabaseAccessor &database = DatabaseAccessor::instance();
        try {
            admin->importCertificate(pem);
        } catch (const CertificateExistsException &) {
            // An earlier import may have put it there and then failed to
            // record it: recording it now completes that import.
            const std::optional<bool> recorded = database.isAdminCertificateImportRecorded(admin->serial(), certificate);
            // There are three answers: empty means the database could not tell, true means the
            // earlier import is complete and the exception goes on as PrepareCertificateExists,
            // and false falls through to the recording below. So if a first run stores the
            // certificate but ends with PrepareDatabaseError, a second run with the same file can
            // finish the job.
            if (!recorded)
                return finishOperation(kEndLine, PrepareDatabaseError);
            if (*recorded)
                throw;
            ActionLog::instance().append(kUnrecordedLine);
        }
        logStep(tr("Запись в базу данных"));
        const std::optional<AdminCertRequest> request = writtenRequest(admin->serial());
        // The pointer refers to the local optional, so it is valid just for this call; null stands
        // for having no readable request.
        result = database.insertImportedAdminCertificate(admin->serial(), certificate, request ? &*request : nullptr)
                     ? PrepareOk
                     : PrepareDatabaseError;
    }
    file.close();
    return finishOperation(kEndLine, result);
}
