#pragma once
// The firmware image files chosen for a run: their paths and the images
// read from them, in row order. A second copy of an image (same SHA-256,
// whatever its name) is not added. GUI thread only.
#include "files/firmware_image.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

// The class keeps the name the rest of the workstation uses for it.
class FirmawareTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { FileColumn, RemoveColumn, ColumnCount };

    explicit FirmawareTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // An empty path does nothing; a file that cannot be read or parsed
    // throws with the reason and adds nothing.
    void addFile(const QString &path);
    // The model's own list: runs keep a pointer to it while they use it.
    const std::vector<FirmwareImage> &images() const { return images_; }
    QStringList paths() const { return paths_; }

private:
    QStringList paths_;
    std::vector<FirmwareImage> images_;
};
