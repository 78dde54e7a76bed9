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

    // Stores the thumbprint of every row in the row; returns a copy of all rows.
    std::vector<BusinessSystem> rowsWithThumbprints();

    // True when no row has an empty name, internet address, TLS server or
    // client type (also true for no rows).
    bool allFieldsFilled() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    std::vector<BusinessSystem> rows_;
    QString sourceFile_;
};
