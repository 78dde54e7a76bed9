#pragma once
// The root or CA certificates of the next initialisation: one row per
// certificate with the operator's choice whether to install it, the result
// of the page's validators and a status picture. Keeps the settings' skip
// list in step with the install boxes, lists a certificate once beside the
// administrator token's row of it, and sorts the rows after each pass.
//
// Everything but checkAll() and interruptChecking() runs in the GUI thread,
// and only the GUI thread writes the rows: beginChecking() copies what a
// pass needs, checkAll() (worker thread) hands its results back by row id,
// and the GUI thread stores them and sorts, before endChecking(). The owner
// lets checkAll() return before it destroys the model.
#include "services/settings.h"
#include "token/certificate.h"
#include "ui/check_pass.h"
#include "ui/validation_status.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

class StatusSpinner;

struct CertTableRow {
    Certificate certificate;   // its `install` is the row's install choice
    bool locked = false;       // the administrator token's own certificate: its box is fixed
    QString message;           // tool tip: the deciding validator's message
    int status = 0;            // a ValidationStatus, or CertTableModel::CheckingStatus
};

struct CertValidator {
    std::function<ValidationStatus(const QByteArray &)> check;  // gets the PEM text as UTF-8
    QString message;
};

class CertTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { StatusColumn, CommonNameColumn, ExpiresColumn, ArchivedColumn, InstallColumn, ColumnCount };
    // A row waiting for or undergoing its check.
    static constexpr int CheckingStatus = 4;

    explicit CertTableModel(QObject *parent = nullptr);  // over Settings::instance()
    explicit CertTableModel(Settings &settings, QObject *parent = nullptr);
    ~CertTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The install box (edit role, column 4): updates the skip list.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    const CertTableRow &row(int row) const { return rows_.at(static_cast<size_t>(row)).row; }

    // A certificate from the administrator token (adminTokenSerial set) is
    // always installed; others unless archived or in the skip list.
    void addCertificate(Certificate certificate, bool locked);
    // DER or PEM file; throws with the reason, adding nothing.
    void addFromFile(const QString &path, bool locked);
    void removeByTokenSerial(const QString &serial);

    // Rows not archived and to be installed, in row order.
    std::vector<Certificate> certificatesToInstall() const;
    // Every row not archived and to be installed is valid or only warned.
    bool allValid() const;

    // Validators run in the order added; register them before the first pass.
    void addValidator(std::function<ValidationStatus(const QByteArray &)> check, const QString &message);
    void setCheckEnabled(bool enabled);

    void beginChecking();
    void checkAll();           // worker thread
    void interruptChecking();  // any thread
    void endChecking();

public slots:
    void fillFromDatabase(std::vector<Certificate> certs);

signals:
    void fillingFromDatabaseFinished();
    void addCertFinished();
    void removeRowsFinished();
    void useStateChanged();

private:
    struct Entry {
        quint64 id;
        CertTableRow row;
    };
    struct PassItem {
        quint64 id;
        QByteArray pem;
        bool checked;
    };
    struct Outcome {
        int status;
        QString message;
        bool interrupted;
    };

    // Takes out of the rows every certificate that repeats a row read from
    // an administrator token (same thumbprint), and lists again those whose
    // token row has gone.
    void hideDuplicates();
    Outcome runValidators(const std::vector<CertValidator> &validators, const QByteArray &pem);
    void applyResults();
    void sortRows();
    bool isUnderCheck(const CertTableRow &row) const;
    void refreshSpinnerCells();
    void updateSpinner();
    void reportAllRowsChanged();
    void reportRowChanged(int row);
    int rowOfId(quint64 id) const;

    Settings &settings_;
    std::vector<Entry> rows_;
    // Rows not listed while they repeat an administrator token's row, in the
    // order they were listed.
    std::vector<Entry> hidden_;
    quint64 nextId_ = 1;
    std::vector<CertValidator> validators_;
    std::atomic<bool> checkEnabled_{false};
    CheckPass pass_;
    std::vector<PassItem> passItems_;  // handed from beginChecking to checkAll
    std::vector<CertValidator> passValidators_;
    StatusSpinner *spinner_;
};
