#pragma once
// The CRLs a full initialisation writes onto each user token: one row per
// CRL file with its path, a status (is the issuer's certificate known?) and
// a message. Runs the page's CRL validator over the rows on a worker thread
// and hands copies of the records to the run.
//
// Threading as in CertTableModel: only the GUI thread writes the rows;
// beginChecking() copies what checkAll() needs, and the results come back
// by row id before endChecking().
#include "token/crl_record.h"
#include "ui/check_pass.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

class StatusSpinner;

struct CrlTableRow {
    CrlRecord record;
    bool locked = false;  // always false for CRLs
    QString message;      // tool tip
    int status = 0;       // 0 issuer known, 1 missing, 2 waiting for or under check
};

class CrlTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { StatusColumn, FileColumn, RemoveColumn, ColumnCount };
    enum Status { IssuerKnown = 0, IssuerMissing = 1, CheckingStatus = 2 };

    explicit CrlTableModel(QObject *parent = nullptr);
    ~CrlTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    const CrlTableRow &row(int row) const { return rows_.at(static_cast<size_t>(row)).row; }

    // Adds the CRL unless a row already holds one of the same issuer and
    // number; throws with the reason, adding nothing.
    void addFromFile(const QString &path);
    // Copies of every record, in row order, whatever their status.
    std::vector<CrlRecord> crls() const;
    // No row's issuer is missing (rows under check count as valid).
    bool allValid() const;
    QStringList paths() const { return paths_; }

    // The validator gets the CRL file's bytes; set it before the first pass.
    void setValidator(std::function<bool(const QByteArray &)> validator, const QString &message);
    void setCheckEnabled(bool enabled);

    void beginChecking();
    void checkAll();           // worker thread
    void interruptChecking();  // any thread
    void endChecking();

signals:
    void addCrlFinished();
    void removeRowsFinished();

private:
    struct Entry {
        quint64 id;
        CrlTableRow row;
    };
    struct PassItem {
        quint64 id;
        QByteArray fileData;
    };

    void applyResults();
    void refreshSpinnerCells();
    void updateSpinner();
    void reportAllRowsChanged();
    int rowOfId(quint64 id) const;

    std::vector<Entry> rows_;
    QStringList paths_;
    quint64 nextId_ = 1;
    std::function<bool(const QByteArray &)> validator_;
    QString message_;
    std::atomic<bool> checkEnabled_{false};
    CheckPass pass_;
    std::vector<PassItem> passItems_;  // handed from beginChecking to checkAll
    std::function<bool(const QByteArray &)> passValidator_;
    QString passMessage_;
    StatusSpinner *spinner_;
};
