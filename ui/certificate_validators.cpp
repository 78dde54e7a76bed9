/*
 * Supplies the checks that the root, CA and CRL tables run on their entries. snapshotOf() copies
 * what the tables would install, setSnapshot() publishes that copy, and each check that needs
 * other certificates takes the current snapshot once and works on it to its end. A new choice in
 * the tables therefore reaches the checks only through a new snapshot. Revocation, chain and CRL
 * signature checks also write a block to the global log, one block at a time; the lifetime checks
 * log nothing and let their exceptions out to the caller.
 */
#include "ui/certificate_validators.h"

#include "services/action_log.h"
#include "token/certificate_checks.h"
#include "token/certificate_fields.h"
#include "token/pem_der.h"
#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>

namespace {

// The three years that the lifetime messages below speak of; change them together.
constexpr int kIssuedCertificateMonths = 36;
constexpr qint64 kSecondsPerDay = 86400;

QString tr(const char *text)
{
    // Translations are looked up under this context name, so strings moved to another context
    // would lose theirs.
    return QCoreApplication::translate("InitTokensView", text);
}

// One logging check writes its block (start marker, lines, end marker) at a
// time, so that the three tables' checks never interleave their lines.
std::mutex &logBlockMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

QByteArray pemBytes(const Certificate &certificate)
{
    return certificate.rawData.toUtf8();
}

// Byte-wise order, equal neighbours dropped.
void sortUnique(std::vector<QByteArray> &list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// One logging check as a block of the global log: the start marker, its
// title, "ВХОДНЫЕ ДАННЫЕ", what `body` logs, the end line and the end
// marker. A check that cannot run ends its block with "[Ошибка] " + the
// reason (no end line) and gives `failed`.
template <typename Result, typename Body, typename Failure>
Result loggedCheck(const char *title, const char *endTitle, Result failed, Failure onFailure, Body body)
{
    // Held while `body` and `onFailure` run. The mutex is not recursive, so neither may start
    // another logged check, or the thread would wait for itself.
    std::lock_guard<std::mutex> block(logBlockMutex());
    ActionLog &log = ActionLog::instance();
    try {
        log.beginOperation();
        log.append(QString::fromUtf8(title));
        log.append(QStringLiteral("ВХОДНЫЕ ДАННЫЕ"));
        const Result result = body(log);
        log.append(QString::fromUtf8(endTitle));
        log.endOperation();
        return result;
    } catch (const std::exception &e) {
        // Also reached when a log call throws: if endOperation() fails after `body` has succeeded,
        // the result is discarded and `failed` is returned.
        onFailure(e);
        return failed;
    }
}

QByteArray derOf(X509 *certificate)
{
    const std::vector<unsigned char> der = toDer(certificate, i2d_X509);
    return QByteArray(reinterpret_cast<const char *>(der.data()), static_cast<int>(der.size()));
}

}  // namespace

qint64 requiredLifetimeSeconds(const QDateTime &now, int warnDays)
{
    // The months are counted by the calendar, not as a fixed number of days. From 1 January 2025
    // they reach 1 January 2028, which is 1095 days; with warnDays 30 the result is 1125 days, or
    // 97,200,000 seconds.
    return now.secsTo(now.addMonths(kIssuedCertificateMonths)) + static_cast<qint64>(warnDays) * kSecondsPerDay;
}

std::vector<QByteArray> adminCertificateChain(const std::vector<Certificate> &cas,
                                              const std::vector<Certificate> &roots)
{
    // The first CA with a token serial counts as the administrator's; a further one is treated as
    // an ordinary intermediate.
    const auto admin = std::find_if(cas.begin(), cas.end(),
                                    [](const Certificate &ca) { return !ca.adminTokenSerial.isEmpty(); });
    // Without an administrator certificate the chain is empty, so no certificate is found in it
    // and the lifetime checks pass.
    if (admin == cas.end())
        return {};
    CertificateList trusted;
    for (const Certificate &root : roots)
        trusted.push_back(pemBytes(root));
    CertificateList untrusted;
    for (auto ca = cas.begin(); ca != cas.end(); ++ca)
        if (ca != admin)
            untrusted.push_back(pemBytes(*ca));
    const X509StackPtr chain = buildCertificateChain(trusted, untrusted, pemBytes(*admin), true);
    // The lifetime checks do not catch this. In a table pass it reaches
    // CertTableModel::runValidators(), which makes the row Invalid and shows the text.
    if (!chain)
        throw std::runtime_error("Не удаётся построить цепочку доверия сертификата Администратора");
    std::vector<QByteArray> ders;
    // sk_X509_value() lends a pointer that the stack still owns; the DER copies stay usable after
    // the chain is freed.
    for (int i = 0; i < sk_X509_num(chain.get()); ++i)
        ders.push_back(derOf(sk_X509_value(chain.get(), i)));
    return ders;
}

bool outlivesWhenInAdminChain(const QByteArray &certificate, const std::vector<Certificate> &cas,
                              const std::vector<Certificate> &roots, qint64 seconds)
{
    const std::vector<QByteArray> chain = adminCertificateChain(cas, roots);
    // The chain holds DER, so the certificate is converted before comparing; differences in PEM
    // line breaks or surrounding text then do not matter.
    const QByteArray der = certificateToDer(certificate);
    // A certificate outside the administrator's chain has no lifetime demand here, however soon it
    // ends.
    if (std::find(chain.begin(), chain.end(), der) == chain.end())
        return true;
    // Exactly the required time is enough. For a certificate already past its end secsTo() is
    // negative, and the answer is false.
    return QDateTime::currentDateTime().secsTo(certificateNotAfter(certificate)) >= seconds;
}

ValidationSnapshot snapshotOf(const CertTableModel &roots, const CertTableModel &cas, const CrlTableModel &crls,
                              int warnDays, bool fullMode)
{
    ValidationSnapshot snapshot;
    // Archived and unticked certificates are left out, so they can neither complete a chain nor
    // serve as a trust anchor. This reads the models' rows and belongs in the GUI thread, like the
    // rest of their use.
    snapshot.roots = roots.certificatesToInstall();
    snapshot.cas = cas.certificatesToInstall();
    for (const CrlRecord &crl : crls.crls())
        snapshot.crls.push_back(crl.fileData);
    snapshot.warnDays = warnDays;
    snapshot.fullMode = fullMode;
    return snapshot;
}

// Starts with an empty snapshot instead of a null pointer, so the checks can use the result of
// snapshot() without testing it.
CertificateValidators::CertificateValidators(FailureReport reportFailure)
    : reportFailure_(std::move(reportFailure)), snapshot_(std::make_shared<ValidationSnapshot>())
{
}

void CertificateValidators::setSnapshot(ValidationSnapshot snapshot)
{
    // The copy is made before the lock is taken. A check already running keeps its own pointer to
    // the older snapshot and finishes with it.
    auto shared = std::make_shared<const ValidationSnapshot>(std::move(snapshot));
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = std::move(shared);
}

std::shared_ptr<const ValidationSnapshot> CertificateValidators::snapshot() const
{
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_;
}

void CertificateValidators::reportCheckFailure(const std::exception &e, const QString &boxText) const
{
    ActionLog &log = ActionLog::instance();
    log.append(QStringLiteral("[Ошибка] ") + QString::fromUtf8(e.what()));
    try {
        // A failed write must not stop the report to the user below, nor escape from the handler
        // of the first error.
        log.write();
    } catch (const std::exception &) {
        // The line stays in the log's buffer for its next write.
    }
    // The callback is optional. It runs in the thread that made the check and while loggedCheck()
    // still holds the log mutex, so it must not wait for another logged check.
    if (reportFailure_)
        reportFailure_(boxText);
}

ValidationStatus CertificateValidators::validateRootRevocation(const QByteArray &certificate) const
{
    // Taken once, so that the mode and the CRLs used below belong to the same snapshot even if a
    // new one is set meanwhile.
    const auto input = snapshot();
    const auto failure = [this](const std::exception &e) {
        reportCheckFailure(e, tr("Не удалось проверить надёжность сертификата"));
    };
    return loggedCheck("ПРОВЕРКА КОРНЕВОГО СЕРТИФИКАТА", "КОНЕЦ ПРОВЕРКИ КОРНЕВОГО СЕРТИФИКАТА", Invalid, failure,
                       [&](ActionLog &log) {
                           log.append(QStringLiteral("Сертификат:\n") + text(certificate));
                           // The CRLs count in full mode only.
                           std::vector<QByteArray> crls;
                           if (input->fullMode) {
                               for (const QByteArray &crl : input->crls) {
                                   log.append(QStringLiteral("CRL:\n") + text(crl));
                                   crls.push_back(crl);
                               }
                           }
                           // The root is its own trust anchor; a hold is accepted.
                           return verifyCertificateChain(certificate, {certificate}, {}, crls, true) ? Valid
                                                                                                     : Invalid;
                       });
}

ValidationStatus CertificateValidators::validateCaChain(const QByteArray &certificate) const
{
    const auto input = snapshot();
    const auto failure = [this](const std::exception &e) {
        reportCheckFailure(e, tr("Не удалось проверить надёжность сертификата"));
    };
    return loggedCheck("ПРОВЕРКА СЕРТИФИКАТА УЦ", "КОНЕЦ ПРОВЕРКИ СЕРТИФИКАТА УЦ", Invalid, failure,
                       [&](ActionLog &log) {
                           log.append(QStringLiteral("Сертификат:\n") + text(certificate));
                           CertificateList trusted;
                           for (const Certificate &root : input->roots) {
                               log.append(QStringLiteral("Корневой сертификат:\n") + root.rawData);
                               trusted.push_back(pemBytes(root));
                           }
                           // The checked certificate's text up to its first zero byte.
                           const QString checked = QString::fromUtf8(certificate.constData());
                           CertificateList untrusted;
                           for (const Certificate &ca : input->cas) {
                               // The checked certificate is not offered as its own intermediate;
                               // every CA entry with the same text is passed over.
                               if (ca.rawData == checked)
                                   continue;
                               log.append(QStringLiteral("Сертификат УЦ:\n") + ca.rawData);
                               untrusted.push_back(pemBytes(ca));
                           }
                           // Here the CRLs count in either mode, unlike in the root check, which
                           // uses them only in full mode.
                           for (const QByteArray &crl : input->crls)
                               log.append(QStringLiteral("CRL:\n") + text(crl));
                           // Done after logging, so a certificate listed twice appears twice in
                           // the log but is given to the chain check once.
                           sortUnique(untrusted);
                           return verifyCertificateChain(certificate, trusted, untrusted, input->crls, false)
                                      ? Valid
                                      : Invalid;
                       });
}

// The two forms differ in the time demanded and in the answer when it is missing. With 1095 days
// required and warnDays 30, a chain certificate with 1110 days left passes the plain check and
// gets Warning from the other, which asks for 1125; with 1000 days left the plain check gives
// Expiring.
ValidationStatus CertificateValidators::chainLifetime(const QByteArray &certificate, bool withWarnPeriod) const
{
    const auto input = snapshot();
    const qint64 seconds =
        requiredLifetimeSeconds(QDateTime::currentDateTime(), withWarnPeriod ? input->warnDays : 0);
    if (outlivesWhenInAdminChain(certificate, input->cas, input->roots, seconds))
        return Valid;
    return withWarnPeriod ? Warning : Expiring;
}

ValidationStatus CertificateValidators::validateChainLifetime(const QByteArray &certificate) const
{
    return chainLifetime(certificate, false);
}

ValidationStatus CertificateValidators::validateChainWarnPeriod(const QByteArray &certificate) const
{
    return chainLifetime(certificate, true);
}

bool CertificateValidators::validateCrlIssuer(const QByteArray &crl) const
{
    const auto input = snapshot();
    const auto failure = [this](const std::exception &e) {
        reportCheckFailure(e, tr("Не удалось проверить надёжность CRL"));
    };
    // Asks only whether one of the listed CAs or roots signed the CRL; no chain is built for that
    // signer. A check that cannot run counts as not signed.
    return loggedCheck("ПРОВЕРКА ПОДПИСИ CRL", "КОНЕЦ ПРОВЕРКИ ПОДПИСИ CRL", false, failure, [&](ActionLog &log) {
        log.append(QStringLiteral("CRL:\n") + text(crl));
        CertificateList certificates;
        for (const Certificate &ca : input->cas) {
            log.append(QStringLiteral("Сертификат УЦ:\n") + ca.rawData);
            certificates.push_back(pemBytes(ca));
        }
        for (const Certificate &root : input->roots) {
            log.append(QStringLiteral("Корневой Сертификат:\n") + root.rawData);
            certificates.push_back(pemBytes(root));
        }
        // A certificate that is in both tables is tried once.
        sortUnique(certificates);
        return isCrlSignedByKnownCertificate(crl, certificates);
    });
}

void CertificateValidators::installRootChecks(CertTableModel &model) const
{
    // The order matters because the model stops at the first Invalid or Expiring: a certificate
    // that is not a root gets this message and never reaches the logged check or the chain
    // building.
    model.addValidator([](const QByteArray &bytes) { return isRootCertificate(certificateToPem(bytes)) ? Valid : Invalid; },
                       tr("Сертификат не корневой"));
    model.addValidator(
        [](const QByteArray &bytes) { return isCertificateTimeValid(certificateToPem(bytes)) ? Valid : Invalid; },
        tr("Срок действия сертификата истёк или еще не наступил"));
    // The model keeps a lambda that points to this object, so the validators must outlive the
    // passes of the model they are installed in.
    model.addValidator([this](const QByteArray &bytes) { return validateRootRevocation(bytes); },
                       tr("Сертификат отозван"));
    // Must stay ahead of the warning check. A chain that fails the plain period fails the longer
    // one too, and this order lets Expiring end the run before Warning is considered.
    model.addValidator([this](const QByteArray &bytes) { return validateChainLifetime(bytes); },
                       tr("Срок действия сертификата из цепочки истечет ранее чем через 3 года"));
    model.addValidator([this](const QByteArray &bytes) { return validateChainWarnPeriod(bytes); },
                       tr("Скоро этот сертификат нельзя будет использовать для инициализации"));
}

void CertificateValidators::installCaChecks(CertTableModel &model) const
{
    model.addValidator([](const QByteArray &bytes) { return isCaCertificate(certificateToPem(bytes)) ? Valid : Invalid; },
                       tr("Не УЦ сертификат"));
    model.addValidator(
        [](const QByteArray &bytes) { return isCertificateTimeValid(certificateToPem(bytes)) ? Valid : Invalid; },
        tr("Срок действия сертификата истёк или еще не наступил"));
    // The chain check gives a plain yes or no, so one message has to name both reasons, a missing
    // chain and a revoked certificate.
    model.addValidator([this](const QByteArray &bytes) { return validateCaChain(bytes); },
                       tr("Не удаётся построить цепочку доверия до какого-либо корневого сертификата, "
                          "или сертификат отозван"));
    model.addValidator([this](const QByteArray &bytes) { return validateChainLifetime(bytes); },
                       tr("Срок действия сертификата из цепочки истечет ранее чем через 3 года"));
    // Comes last: its Warning does not stop the run, and the certificate still counts as
    // acceptable in CertTableModel::allValid().
    model.addValidator([this](const QByteArray &bytes) { return validateChainWarnPeriod(bytes); },
                       tr("Скоро этот сертификат нельзя будет использовать для инициализации"));
}

void CertificateValidators::installCrlCheck(CrlTableModel &model) const
{
    // This table takes a single validator with a yes or no answer. The message tells the operator
    // the remedy: the CRL's issuer must be among the CAs or roots of the snapshot.
    model.setValidator([this](const QByteArray &crl) { return validateCrlIssuer(crl); },
                       tr("Добавьте сертификат издателя CRL"));
}
