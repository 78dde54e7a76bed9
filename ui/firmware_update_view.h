#pragma once
// The firmware-update page, the third page of the main window: the
// operator chooses one to four firmware image files and starts the update
// of every connected user token. The page hands the images to its
// FirmwareUpdateModel, lets the main window cover itself while the run
// lasts and shows the result; the chosen files are remembered through the
// settings. GUI thread only.
#include "services/settings.h"

#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class FirmawareTableModel;
class FirmwareUpdateModel;

namespace Ui {
class FirmwareUpdateView;
}

class FirmwareUpdateView : public QWidget {
    Q_OBJECT
public:
    // Four images are as many as a token's record holds.
    static constexpr int kMaxImages = 4;

    explicit FirmwareUpdateView(QWidget *parent = nullptr);
    ~FirmwareUpdateView() override;

    FirmwareUpdateModel *model() const { return model_; }
    FirmawareTableModel *tableModel() const { return tableModel_; }

signals:
    void startFirmwareUpdate();
    void disableMainWnd(bool disable);
    void processing(bool active);
    void setProgressText(QString text);

public slots:
    // Adds one image file unless four are chosen; a file that cannot be
    // read is logged and reported in a warning box, and the table stays as
    // it was.
    void addFirmwareFile(const QString &path);
    void setUpdateResult(QString text, bool success);
    void setRecentlyUsedFiles(RecentlyUsedFilesCategory group, QStringList files);

private slots:
    void on_chooseFirmwareBtn_clicked();
    void on_startFirmwareUpdateBtn_clicked();

private:
    const QScopedPointer<Ui::FirmwareUpdateView> ui_;
    FirmwareUpdateModel *model_;
    FirmawareTableModel *tableModel_;
};
