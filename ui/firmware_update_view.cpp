/*
 * Ties the image table, the update model and the settings together. Files from the file dialog,
 * the recent files menu and the restored last selection all pass through addFirmwareFile(), which
 * keeps the limit and handles failures. A start hands the table's images to the model, then emits
 * the signals that announce the run; setUpdateResult() shows the outcome and emits the opposite
 * signals.
 */
#include "ui/firmware_update_view.h"

#include "services/action_log.h"
#include "ui/firmware_table_model.h"
#include "ui/plain_message_box.h"
#include "ui/recent_files_menu.h"
#include "ui/remove_button_column_delegate.h"
#include "ui/widget_helpers.h"
#include "ui_firmware_update_view.h"
#include "workflows/firmware_update_model.h"

#include <QCoreApplication>
#include <QFileDialog>

FirmwareUpdateView::FirmwareUpdateView(QWidget *parent)
    : QWidget(parent), ui_(new Ui::FirmwareUpdateView), model_(nullptr), tableModel_(nullptr)
{
    ui_->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName());

    model_ = new FirmwareUpdateModel(this);
    connect(model_, &FirmwareUpdateModel::setProgressText, this, &FirmwareUpdateView::setProgressText);
    tableModel_ = new FirmawareTableModel(this);
    connect(model_, &FirmwareUpdateModel::setFirmwareUpdateResult, this, &FirmwareUpdateView::setUpdateResult);
    // The table holds at most kMaxImages rows, so a removal leaves room for another and the choose
    // button can be enabled without counting.
    auto *removeButtons = new RemoveButtonColumnDelegate(ui_->firmwareTableView, this);
    connect(removeButtons, &RemoveButtonColumnDelegate::rowRemoved, ui_->chooseFirmwareBtn,
            [this] { ui_->chooseFirmwareBtn->setEnabled(true); });
    ui_->firmwareTableView->setModel(tableModel_);
    ui_->firmwareTableView->setItemDelegateForColumn(FirmawareTableModel::RemoveColumn, removeButtons);

    Settings &settings = Settings::instance();
    connect(&settings, &Settings::recentlyUsedFiles, this, &FirmwareUpdateView::setRecentlyUsedFiles);
    connect(&settings, &Settings::lastFirmwaresForUpdate, this, [this](const QStringList &files) {
        for (const QString &file : files)
            addFirmwareFile(file);
    });
    ui_->firmwareUpdateStatus->clear();
}

// Defined here, where Ui::FirmwareUpdateView is complete: QScopedPointer cannot delete a type that
// is only forward declared.
FirmwareUpdateView::~FirmwareUpdateView() = default;

void FirmwareUpdateView::addFirmwareFile(const QString &path)
{
    // Also the images of the last update, restored from the settings.
    if (tableModel_->rowCount() >= kMaxImages)
        return;
    try {
        tableModel_->addFile(path);
    } catch (const std::exception &e) {
        ActionLog &log = ActionLog::instance();
        log.append(QStringLiteral("[Ошибка чтения файла прошивки:] ") + QString::fromUtf8(e.what()));
        try {
            log.write();
        } catch (const std::exception &) {
            // The box below still tells the operator.
        }
        showPlainMessageBox(this, QMessageBox::Warning, windowTitle(), tr("Не удалось прочитать файл прошивки"));
        return;
    }
    // The fourth image disables the button. A duplicate arrives here too, since addFile() returns
    // normally for it: the row count is unchanged, but the path still goes to the recent files.
    ui_->chooseFirmwareBtn->setEnabled(tableModel_->rowCount() < kMaxImages);
    Settings::instance().addRecentlyUsedFile(RecentFirmwares, path);
}

void FirmwareUpdateView::on_chooseFirmwareBtn_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Выбор файла со образом прошивки"), QString(),
                                                      tr("Бинарный файл") + QStringLiteral(" (*.bin)"));
    if (!path.isEmpty())
        addFirmwareFile(path);
}

void FirmwareUpdateView::setRecentlyUsedFiles(RecentlyUsedFilesCategory group, QStringList files)
{
    // Other categories arrive through the same signal and are ignored; an empty list leaves the
    // present menu in place.
    if (files.isEmpty() || group != RecentFirmwares)
        return;
    ui_->chooseFirmwareBtn->setMenu(recentFilesMenu(this, files, [this](const QString &path) { addFirmwareFile(path); }));
}

void FirmwareUpdateView::on_startFirmwareUpdateBtn_clicked()
{
    if (tableModel_->rowCount() == 0) {
        setUpdateResult(tr("Необходимо выбрать хотя бы одну прошивку"), false);
        return;
    }
    // The model gets a pointer to the table's own vector, so rows must not be added or removed
    // during the run. It is set before startFirmwareUpdate goes out.
    model_->setFirmwares(&tableModel_->images());
    emit disableMainWnd(true);
    emit processing(true);
    emit startFirmwareUpdate();
}

void FirmwareUpdateView::setUpdateResult(QString text, bool success)
{
    // Also called when a start is refused for lack of images; no run has begun then, and the
    // closing signals go out all the same.
    ui_->firmwareUpdateStatus->clear();
    if (success) {
        ui_->firmwareUpdateStatus->setText(QStringLiteral("Обновление успешно установлено"));
        setPropertyAndRepolish(ui_->firmwareUpdateStatus, "result", "true");
        // Remembered only after a success, so a failed update leaves the earlier list in the
        // settings.
        Settings::instance().setLastFirmwaresForUpdate(tableModel_->paths());
    } else {
        ui_->firmwareUpdateStatus->setText(QStringLiteral("Ошибка обновления"));
        setPropertyAndRepolish(ui_->firmwareUpdateStatus, "result", "false");
    }
    showPlainMessageBox(this, QMessageBox::NoIcon, QString(), text);
    emit disableMainWnd(false);
    emit processing(false);
}
