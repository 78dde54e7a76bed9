// Formatting the administrator token and requesting its certificate: the
// workstation key pair is generated on the formatted token and the request
// is written beside the program for the bank's CA, and recorded.
#include "workflows/prepare_admin_token_model.h"

#include "services/action_log.h"
#include "services/database_accessor.h"
#include "token/classes/crl_distribution_point.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/request_builder.h"
#include "token/token_constants.h"
#include "workflows/request_file.h"

namespace {

constexpr char kStartLine[] = "СТАРТ ФОРМАТИРОВАНИЯ И СОЗДАНИЯ ЗАПРОСА НА СЕРТИФИКАТ ТОКЕНА АДМИНИСТРАТОРА";
constexpr char kEndLine[] = "КОНЕЦ ФОРМАТИРОВАНИЯ И СОЗДАНИЯ ЗАПРОСА НА СЕРТИФИКАТ ТОКЕНА АДМИНИСТРАТОРА";

}  // namespace

PrepareAdminTokenResult PrepareAdminTokenModel::formatAndRequestCert(const QString &serial,
                                                                     const Pkcs10RequestMap &requestFields)
{
    ActionLog::instance().beginOperation();
    ActionLog::instance().append(kStartLine);
    try {
        return formatAndRequestSteps(serial, requestFields);
    } catch (const Pkcs11Exception &e) {
        reportGlobalFailure(e.what());
        try {
            TokenMonitor::instance().token(serial)->reopenSession();
        } catch (const std::exception &) {
            // The token has gone: the failure that ended the operation is
            // what the operator needs to see again.
            reportGlobalFailure(e.what());
        }
        return PrepareFailed;
    } catch (const std::exception &e) {
        reportGlobalFailure(e.what());
        return PrepareFailed;
    } catch (...) {
        return unknownFailure();
    }
}

PrepareAdminTokenResult PrepareAdminTokenModel::formatAndRequestSteps(const QString &serial,
                                                                      const Pkcs10RequestMap &requestFields)
{
    const SubjectMap subject = subjectEntries(requestFields);
    // Formatting erases the workstation's key pair and certificate, so what
    // would refuse the request afterwards is looked at first: every request
    // names the CA's CRL distribution point, which needs the CA's host.
    crlDistributionPoint();
    // Likewise a request file that cannot be written, while the earlier
    // request stays as it is.
    RequestFile requestFile(requestFilePath());
    if (!requestFile.open())
        return finishOperation(kEndLine, PrepareRequestFileError);

    TokenMonitor &monitor = TokenMonitor::instance();
    logStep(tr("Форматирую устройство"));
    monitor.token(serial)->format(tokenconst::kAdminTokenLabel);

    logStep(tr("Генерирую запрос на сертификат"));
    // Formatting raises no slot event: the monitor is told that the token
    // now carries the administrator label.
    monitor.promoteToAdminToken(serial);
    const QString request = monitor.adminToken()->generateKeyPairAndRequest(subject, adminParamset_);
    if (!requestFile.write(request))
        return finishOperation(kEndLine, PrepareRequestFileError);

    logStep(tr("Заношу информацию в базу данных"));
    const bool recorded =
        DatabaseAccessor::instance().insertAdminCertRequest(serial, request, requestPublicKey(request.toUtf8()));
    if (!requestFile.commit())
        return finishOperation(kEndLine, PrepareRequestFileError);
    return finishOperation(kEndLine, recorded ? PrepareOk : PrepareDatabaseError);
}
