#pragma once
// The business systems of the next run, in display order, with the path of
// the list file they were read from. The initialisation page shows and edits
// them in a table, and a run takes the list text and the rows with their
// thumbprints from here.
#include "files/business_system.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

#include <vector>

class BsTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Column 0 shows a warning picture for a row with a missing field; the
    // last one holds the view's remove buttons.
    enum Column {
        StatusColumn,
        NameColumn,
        InternetAddressColumn,
        TlsServerColumn,
        ClientTypeColumn,
        RemoveColumn,
        ColumnCount
    };

    struct FieldCheck {
        bool ok;
        QString message;  // what to fill in; empty when ok
    };

    explicit BsTableModel(QObject *parent = nullptr);

    const std::vector<BusinessSystem> &rows() const { return rows_; }
    // The list file the rows were read from; empty when they came from
    // elsewhere or rows have been added since.
    const QString &sourceFile() const { return sourceFile_; }

    // The list text of the rows (no rows: no bytes). Throws std::runtime_error
    // for a row that cannot be written faithfully (see businessSystemListText).
    QByteArray toListBytes() const;

    // Appends the systems of a list file and remembers its path once the whole
    // file has been read. Meant for a new model not yet shown in a view: it
    // sends no model notifications. Throws on failure; rows appended before
    // a bad line stay.
    void readFile(const QString &path);

    static BusinessSystem parseLine(const QString &line);

    // Signs the list text with the administrator token and writes it to
    // `path` as PEM, every line ended by CR LF. A file already at the path is
    // replaced only by a complete new one: a missing token, a failed
    // signature or a failed write leave it as it was. Where the folder takes
    // no new file but the file may be written, it is written in place, once
    // the signature is made. False on any failure;
    // failures to sign (also a row toListBytes refuses) are logged to the
    // global log, which is then written. Never throws.
    bool saveAsCms(const QString &path);

    // Stores the thumbprint of every row in the row; returns a copy of all rows.
    std::vector<BusinessSystem> rowsWithThumbprints();

    // True when no row has an empty name, internet address, TLS server or
    // client type (also true for no rows).
    bool allFieldsFilled() const;

    // Only emptiness counts (a space is content); columns other than the
    // four fields are always ok.
    FieldCheck checkField(int row, int column) const;
    // The first cell, in table order, whose field is empty; invalid when
    // every row is complete.
    QModelIndex firstEmptyCell() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Edits one of the four fields (edit role). The thumbprint is computed
    // again only when a run starts.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // New rows are empty thin-client systems; the rows no longer come from
    // the list file, so sourceFile() is cleared.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

private:
    std::vector<BusinessSystem> rows_;
    QString sourceFile_;
};
