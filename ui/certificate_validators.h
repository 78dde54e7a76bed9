#pragma once
// The checks the initialisation page runs over its root, CA and CRL tables
// before an initialisation: each root must be a valid, unrevoked root, each
// CA must chain to a root and be unrevoked, each CRL must be signed by a
// listed certificate, and every certificate on the administrator
// certificate's chain must outlive the 36 months of the certificates a run
// issues.
//
// The checks run on the tables' task threads. What they compare against
// (the certificates to install, the CRLs, the warning period and the mode)
// is a snapshot the page takes in the GUI thread when a pass starts, never
// the live tables or widgets, which the GUI thread may change meanwhile.
#include "token/certificate.h"
#include "ui/validation_status.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CertTableModel;
class CrlTableModel;

// The tables' contents one validation pass checks against.
struct ValidationSnapshot {
    std::vector<Certificate> roots;  // root certificates to install, in table order
    std::vector<Certificate> cas;    // CA certificates to install, in table order
    std::vector<QByteArray> crls;    // every CRL file's bytes, in table order
    int warnDays = 30;
    bool fullMode = true;
};

// The tables' contents as a pass checks them: the certificates to install,
// every CRL, the warning period and the mode.
ValidationSnapshot snapshotOf(const CertTableModel &roots, const CertTableModel &cas, const CrlTableModel &crls,
                              int warnDays, bool fullMode);

// How long from `now` a certificate on the administrator certificate's chain
// must still be valid: 36 calendar months, plus warnDays days for the
// warning period (computed in 64 bits, so no setting can wrap it).
qint64 requiredLifetimeSeconds(const QDateTime &now, int warnDays = 0);

// The DER of every certificate on the verified chain of the administrator
// certificate (the first CA carrying an administrator-token serial), itself
// and the root included; empty when no CA carries a serial. Throws
// std::runtime_error when the chain cannot be built.
std::vector<QByteArray> adminCertificateChain(const std::vector<Certificate> &cas,
                                              const std::vector<Certificate> &roots);

// False only for a certificate on the administrator certificate's chain
// that ends less than `seconds` from now.
bool outlivesWhenInAdminChain(const QByteArray &certificate, const std::vector<Certificate> &cas,
                              const std::vector<Certificate> &roots, qint64 seconds);

class CertificateValidators {
public:
    // Called on a task thread with the text of a box the operator must see
    // when a check itself failed; it must hand the text over, not wait.
    using FailureReport = std::function<void(const QString &boxText)>;

    explicit CertificateValidators(FailureReport reportFailure);

    // GUI thread, at the start of a pass, before the tasks run.
    void setSnapshot(ValidationSnapshot snapshot);
    std::shared_ptr<const ValidationSnapshot> snapshot() const;

    // Each logging check writes one block to the global log.
    ValidationStatus validateRootRevocation(const QByteArray &certificate) const;
    ValidationStatus validateCaChain(const QByteArray &certificate) const;
    ValidationStatus validateChainLifetime(const QByteArray &certificate) const;
    ValidationStatus validateChainWarnPeriod(const QByteArray &certificate) const;
    bool validateCrlIssuer(const QByteArray &crl) const;

    // Registers the tables' validator chains, in order, with their messages.
    void installRootChecks(CertTableModel &model) const;
    void installCaChecks(CertTableModel &model) const;
    void installCrlCheck(CrlTableModel &model) const;

private:
    ValidationStatus chainLifetime(const QByteArray &certificate, bool withWarnPeriod) const;
    void reportCheckFailure(const std::exception &e, const QString &boxText) const;

    FailureReport reportFailure_;
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const ValidationSnapshot> snapshot_;
};
