// Phase 2 of a full initialisation, per token: the firmware check, key
// pairs, certificates issued by the administrator token, CA certificates,
// CRLs, the signed business-system list and default-PIN blocking; then the
// database record and the envelopes.
#include "workflows/init_tokens_model.h"

#include "token/classes/admin_token.h"
#include "token/classes/token_monitor.h"
#include "token/classes/user_token.h"
#include "token/crl_selection.h"
#include "token/exceptions.h"
#include "token/pem_der.h"
#include "token/scope_guard.h"
#include "token/token_constants.h"
#include "services/exceptions.h"
#include "workflows/failure_handling.h"
#include "workflows/token_task_support.h"

#include <algorithm>

// Wraps initializeTokenSteps and maps what it throws to a result. The administrator-token and
// printing failures have results of their own here; the rest is left to tokenStepFailure.
InitTokenResult InitTokensModel::initializeToken(const QString &serial)
{
    ActionLog *log = logOf(serial);
    if (!log)
        return InitFailed;
    // Runs on every exit from here on, by return or by exception, so the token's line on the page
    // does not stay at an intermediate step.
    auto done = onScopeExit([this, &serial] { showTokenText(serial, kTaskDoneText); });
    try {
        return initializeTokenSteps(serial, *log);
    } catch (const BadAdminTokenException &e) {
        reportFailure(e, *log);
        return InitAdminTokenDamaged;
    } catch (const AdminTokenNotPresent &e) {
        reportFailure(e, *log);
        return InitAdminTokenMissing;
    } catch (const PrintException &e) {
        reportFailure(e, *log);
        return InitPrintFailed;
    } catch (...) {
        // tokenStepFailure rethrows the current exception to sort it, so this call has to stay
        // inside the handler.
        return tokenStepFailure(*log, serial);
    }
}

// Carries one token from the firmware check to finishToken, whose result it returns. The key ids,
// the issued certificates and the certificate map pass from step to step, so the order matters.
// Steps signal failure by throwing, except the firmware check, which returns its result directly.
InitTokenResult InitTokensModel::initializeTokenSteps(const QString &serial, ActionLog &log)
{
    log.append("Проверяю образ ПО");
    showTokenText(serial, QStringLiteral("Проверка прошивки"));
    {
        // The block releases this reference once the check is over; the later steps fetch the
        // token afresh.
        const auto checked = currentUserToken(serial);
        if (!checked->waitFirmwareCheck(resetDriveTimeoutMs_)) {
            appendVerificationKeyText(serial, log);
            const auto status = checked->firmwareCheckStatus();
            // Status 0 is logged as "Unknown", any other as its number, so 3 reads "3".
            log.append(QStringLiteral("Не удалось проверить образ ПО. Статус проверки: ") +
                       (status == 0 ? QStringLiteral("Unknown") : QString::number(status)));
            // This path returns without an exception, so no handler calls reportFailure and both
            // logs have to be written here.
            writeLogSafely(log);
            writeGlobalLogSafely();
            return InitFirmwareCheckFailed;
        }
    }

    log.append("Генерирую ключевые пары");
    showTokenText(serial, QStringLiteral("Генерация ключевых пар"));
    // Taken once the check has seen the token back; used to the end.
    const auto admin = TokenMonitor::instance().adminToken();
    const auto user = currentUserToken(serial);
    // Each key pair has its own id, filled in when the pair is generated and handed to
    // writeCertificate later, so that a certificate is stored under the id of its own key.
    // Swapping the two would pair a certificate with the wrong key.
    std::vector<unsigned char> tlsKeyId;
    std::vector<unsigned char> transportKeyId;
    const QString tlsRequest =
        user->generateKeyPairAndRequest(tokenconst::PrimaryTlsConnection, tlsKeyId, userParamset_);
    log.append(QStringLiteral("Запрос на Первичное подключение TLS:\n") + tlsRequest);
    const QString transportRequest =
        user->generateKeyPairAndRequest(tokenconst::Transport, transportKeyId, userParamset_);
    log.append(QStringLiteral("Запрос на Транспортный сертификат:\n") + transportRequest);
    log.append("Генерация ключевых пар...OK");

    log.append("Выпускаю и записываю сертификаты");
    showTokenText(serial, QStringLiteral("Выпуск и запись сертификатов"));
    // A copy for this token: the issued certificates are added to it and the CA list is filtered,
    // while certificates_ is shared by tasks running in parallel and must stay unchanged.
    CertificateMap tokenCertificates = certificates_;
    Certificate tls;
    {
        // The administrator token is shared by the parallel tasks, so its issuing, reading and
        // signing calls are made under the model mutex. Each lock covers just that call, which
        // leaves other tasks free to proceed while this one writes to its own user token.
        std::lock_guard<std::mutex> lock(mutex_);
        tls = Certificate::fromPem(admin->issueCertificate(tlsRequest));
    }
    log.append(QStringLiteral("Сертификат Первичного подключения TLS:\n") + tls.rawData);
    tokenCertificates[PrimaryTlsCert] = {tls};
    user->writeCertificate(tls.rawData.toUtf8(), tlsKeyId);
    Certificate transport;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        transport = Certificate::fromPem(admin->issueCertificate(transportRequest));
    }
    log.append(QStringLiteral("Транспортный Сертификат:\n") + transport.rawData);
    tokenCertificates[TransportCert] = {transport};
    user->writeCertificate(transport.rawData.toUtf8(), transportKeyId);
    log.append("Выпуск и запись сертификатов...OK");

    log.append("Импортирую сертификаты УЦ");
    showTokenText(serial, QStringLiteral("Импорт сертификатов УЦ"));
    Certificate adminCertificate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adminCertificate = Certificate::fromPem(admin->certificate());
    }
    // The administrator certificate is written once, first, as type 5.
    std::vector<Certificate> &cas = tokenCertificates[CaCert];
    // Drops every CA entry with the administrator certificate's thumbprint, since that certificate
    // is imported separately below. With CA thumbprints A, B, A and administrator thumbprint A,
    // only B stays, and the import order is A, B.
    cas.erase(std::remove_if(cas.begin(), cas.end(),
                             [&adminCertificate](const Certificate &ca) {
                                 return ca.thumbprint == adminCertificate.thumbprint;
                             }),
              cas.end());
    tokenCertificates[AdminCert] = {adminCertificate};
    log.append(QStringLiteral("Сертификат Vovoru Администратора:\n") + adminCertificate.rawData);
    // The order of this list is the order of import: the administrator certificate first, then the
    // remaining CA certificates.
    for (const CertificateType type : {AdminCert, CaCert})
        for (const Certificate &certificate : tokenCertificates[type])
            user->importCaCertificate(certificate.rawData.toUtf8());
    log.append("OK");

    // Without CRLs the whole step is skipped, log lines included; the business-system list below
    // is treated the same way.
    if (!crls_.empty()) {
        log.append("Записываю CRL");
        showTokenText(serial, QStringLiteral("Импорт CRL"));
        std::vector<QByteArray> crls;
        for (const CrlRecord &record : crls_)
            crls.push_back(record.fileData);
        // The selection works on the raw file data, so only that is collected from the records.
        // Each selected CRL is imported together with the root and CA certificates from this
        // token's map.
        for (const QByteArray &crl : latestCrlPerIssuer(crls))
            user->importCrl(crl, tokenCertificates[RootCert], tokenCertificates[CaCert]);
        log.append("OK");
    }

    if (!businessSystemList_.isEmpty()) {
        log.append("Импортирую список бизнес-систем");
        showTokenText(serial, QStringLiteral("Импорт списка бизнес-систем"));
        QByteArray signedList;
        {
            // The signature is made by the administrator token, hence the mutex; the import into
            // the user token follows after its release.
            std::lock_guard<std::mutex> lock(mutex_);
            signedList = cmsToDer(admin->signCms(businessSystemList_));
        }
        user->importBusinessSystems(signedList);
        log.append("OK");
    }

    user->blockDefaultPins();
    showTokenText(serial, QStringLiteral("Добавление информации в базу данных"));
    // finishToken locks the model mutex itself, and a std::mutex cannot be locked twice by one
    // thread, so no lock may be held here. It receives this token's map, so the record includes
    // the certificates issued above.
    return finishToken(tokenCertificates, admin->serial(), serial);
}
