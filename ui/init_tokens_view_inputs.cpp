// The page's inputs: certificate, CRL, firmware and business-system files,
// the recently used menus, the files restored at start-up, the database's
// certificates and business-system suggestions, editing and saving the
// business-system list, the administrator token's certificate in the CA
// table, and saving the used files after a successful run.
#include "ui/init_tokens_view.h"

#include "files/model/bs_table_model.h"
#include "services/action_log.h"
#include "services/database_accessor.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/token_constants.h"
#include "ui/cert_table_model.h"
#include "ui/certificate_validators.h"
#include "ui/client_type_combo_box_column_delegate.h"
#include "ui/completer_column_delegate.h"
#include "ui/crl_table_model.h"
#include "ui/firmware_table_model.h"
#include "ui/input_file_check.h"
#include "ui/remove_button_column_delegate.h"
#include "ui/recent_files_menu.h"
#include "ui/save_result_animation.h"
#include "ui/table_delegates.h"
#include "ui/table_view_layout.h"
#include "ui_init_tokens_view.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPrinter>

namespace {

// Works from inside catch handlers, as in runLoader: a std::exception from the write is swallowed
// here, so the caller still gets to show its message box or keep its table as it was.
void logToGlobalLog(const QString &text)
{
    ActionLog &log = ActionLog::instance();
    log.append(text);
    try {
        log.write();
    } catch (const std::exception &) {
        // The line stays in the buffer for the log's next write.
    }
}

void setUpCertTable(CertTableView *view, CertTableModel *model)
{
    showCertTable(view, model);
    view->sizeColumnsToTheirTexts();
}

}  // namespace

// Dereferences the models and validators_ straight away, so they must exist before this runs. Each
// table gets its model and remove buttons first and its column rules after that.
void InitTokensView::setUpTables()
{
    setUpCertTable(ui_->rootCertTableView, rootModel_);
    rootModel_->setCheckEnabled(true);
    validators_->installRootChecks(*rootModel_);
    setUpCertTable(ui_->caCertTableView, caModel_);
    validators_->installCaChecks(*caModel_);

    auto *bsRemove = showWithRemoveButtons(ui_->bsTableView, bsModel_, BsTableModel::RemoveColumn);
    ui_->bsTableView->setItemDelegateForColumn(BsTableModel::ClientTypeColumn,
                                               new ClientTypeComboBoxColumnDelegate(ui_->bsTableView, ui_->bsTableView));
    QHeaderView *bsHeader = ui_->bsTableView->horizontalHeader();
    // A Fixed section cannot be dragged by the operator and keeps the width that resizeSection
    // gives it, so both calls are needed.
    bsHeader->setSectionResizeMode(BsTableModel::StatusColumn, QHeaderView::Fixed);
    bsHeader->resizeSection(BsTableModel::StatusColumn, kStatusColumnWidth);
    bsHeader->setSectionResizeMode(BsTableModel::RemoveColumn, QHeaderView::Fixed);
    bsHeader->setSectionResizeMode(BsTableModel::NameColumn, QHeaderView::ResizeToContents);
    bsHeader->setStretchLastSection(true);
    ui_->bsTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui_->bsTableView->verticalHeader()->setDefaultSectionSize(23);
    // The signal comes from the view's delegate and not from the model, so this connection still
    // holds after loadBusinessSystems has put another model on the view.
    connect(bsRemove, &RemoveButtonColumnDelegate::rowRemoved, this, &InitTokensView::onBsRowRemoved);

    auto *crlRemove = showWithRemoveButtons(ui_->crlTableView, crlModel_, CrlTableModel::RemoveColumn);
    ui_->crlTableView->horizontalHeader()->setSectionResizeMode(CrlTableModel::StatusColumn, QHeaderView::Fixed);
    ui_->crlTableView->horizontalHeader()->resizeSection(CrlTableModel::StatusColumn, kStatusColumnWidth);
    ui_->crlTableView->horizontalHeader()->setSectionResizeMode(CrlTableModel::FileColumn,
                                                                QHeaderView::ResizeToContents);
    validators_->installCrlCheck(*crlModel_);
    // Taking a CRL away can change the outcome for certificates already in the tables, so they are
    // checked again; the other two tables only need a button updated after a removal.
    connect(crlRemove, &RemoveButtonColumnDelegate::rowRemoved, this, &InitTokensView::validateCertsUsingCrls);

    auto *firmwareRemove = showWithRemoveButtons(ui_->firmwareTableView, firmwareModel_, FirmawareTableModel::RemoveColumn);
    ui_->firmwareTableView->horizontalHeader()->setSectionResizeMode(FirmawareTableModel::FileColumn,
                                                                     QHeaderView::ResizeToContents);
    connect(firmwareRemove, &RemoveButtonColumnDelegate::rowRemoved, this, &InitTokensView::onFirmwareRowRemoved);
}

void InitTokensView::connectInputSources()
{
    // The database thread waits until the GUI thread has taken the rows.
    DatabaseAccessor &database = DatabaseAccessor::instance();
    // A blocking queued connection deadlocks when sender and receiver share a thread, so these
    // signals must be emitted outside the GUI thread, and the GUI thread must not wait for the
    // emitting thread meanwhile.
    connect(&database, &DatabaseAccessor::rootCertifcatesFetched, rootModel_, &CertTableModel::fillFromDatabase,
            Qt::BlockingQueuedConnection);
    connect(&database, &DatabaseAccessor::caCertifcatesFetched, caModel_, &CertTableModel::fillFromDatabase,
            Qt::BlockingQueuedConnection);
    connect(&database, &DatabaseAccessor::businessSystemsFetched, this, &InitTokensView::onBusinessSystemsFetched,
            Qt::BlockingQueuedConnection);

    // Qt does not replay signals, so whatever Settings emits before these connections are made is
    // not restored on the page.
    Settings &settings = Settings::instance();
    connect(&settings, &Settings::lastBusinessSystemFileName, this, [this](const QString &name) {
        // loadBusinessSystems replaces the current model even when reading fails, so an empty name
        // must not get that far.
        if (!name.isEmpty())
            loadBusinessSystems(name);
    });
    connect(&settings, &Settings::lastCrls, this, &InitTokensView::restoreCrls);
    connect(&settings, &Settings::lastFirmwaresForInit, this, &InitTokensView::restoreFirmwares);
}

// Each path goes through the same loader as a chosen file. An unreadable one is logged and gets
// its own box, and the loop then goes on with the next path.
void InitTokensView::restoreCrls(const QStringList &files)
{
    for (const QString &path : files)
        loadCrl(path);
}

void InitTokensView::restoreFirmwares(const QStringList &files)
{
    for (const QString &path : files) {
        // The count is taken again before each file, so a file that adds no image uses up no
        // place. With two images in the table and three saved paths that all load, the first two
        // paths bring it to four and the third is not tried.
        if (static_cast<int>(firmwareModel_->images().size()) >= kMaxFirmwareImages)
            break;
        loadFirmware(path);
    }
}

// Returns a null string when the operator cancels, so callers test isEmpty() before loading.
QString InitTokensView::chooseFile(const QString &caption, const QString &filter)
{
    return QFileDialog::getOpenFileName(this, caption, QString(), filter);
}

void InitTokensView::on_addRootCertBtn_clicked()
{
    const QString path = chooseFile(tr("Выбор корневого сертификата"), tr("Сертификат X.509") + "(*.cer *.crt *.pem)");
    if (!path.isEmpty())
        loadRootCertificate(path);
}

void InitTokensView::on_addCaCertBtn_clicked()
{
    const QString path = chooseFile(tr("Выбор сертификата УЦ"), tr("Сертификат X.509") + "(*.cer *.crt *.pem)");
    if (!path.isEmpty())
        loadCaCertificate(path);
}

void InitTokensView::on_chooseCrlBtn_clicked()
{
    const QString path =
        chooseFile(tr("Выбор файла со списоком отзыва сертификатов (CRL)"), tr("CRL файл") + " (*.crl)");
    if (!path.isEmpty())
        loadCrl(path);
}

void InitTokensView::on_chooseFirmwareBtn_clicked()
{
    const QString path = chooseFile(tr("Выбор файла со образом прошивки"), tr("Бинарный файл") + " (*.bin)");
    if (!path.isEmpty())
        loadFirmware(path);
}

void InitTokensView::on_openBsCmsBtn_clicked()
{
    // Two semicolons separate the filters in Qt's syntax, and the first one, covering both
    // extensions, is what the dialog starts with.
    const QString path = chooseFile(tr("Выбор файла со списоком бизнес-систем"),
                                    tr("Файл конфигурации") + " (*.cms *.p7s);;" + tr("CMS файл") + " (*.cms);;" +
                                        tr("PKCS#7 файл") + " (*.p7s);;" + tr("Любой файл") + " (*)");
    if (!path.isEmpty())
        loadBusinessSystems(path);
}

// Calls `load` before returning, so the callers' lambdas may capture locals by reference. An
// exception skips the rest of `load` but undoes nothing it has already done; a step that should
// happen only on success therefore belongs after the one that can throw.
bool InitTokensView::runLoader(const QString &path, const std::function<void()> &load, const QString &logPrefix,
                               const QString &boxText)
{
    try {
        checkInputFile(path);
        load();
        return true;
    } catch (const std::exception &e) {
        // The reason goes to the log, a fixed text to the operator.
        logToGlobalLog(logPrefix + QString::fromUtf8(e.what()));
        QMessageBox::critical(this, windowTitle(), boxText);
        return false;
    }
}

void InitTokensView::loadRootCertificate(const QString &path)
{
    runLoader(
        path,
        [&] {
            rootModel_->addFromFile(path, false);
            ui_->rootCertTableView->scrollToBottom();
            // Comes after addFromFile, so a certificate that could not be added does not enter the
            // recently used list. The other loaders keep the same order.
            Settings::instance().addRecentlyUsedFile(RecentRootCerts, path);
        },
        QStringLiteral("[Ошибка открытия сертификата:] "),
        tr("Не удалось открыть сертификат, возможно сертификат повреждён, или он не ГОСТовый"));
}

void InitTokensView::loadCaCertificate(const QString &path)
{
    runLoader(
        path,
        [&] {
            caModel_->addFromFile(path, false);
            ui_->caCertTableView->scrollToBottom();
            Settings::instance().addRecentlyUsedFile(RecentCaCerts, path);
        },
        QStringLiteral("[Ошибка открытия сертификата:] "), tr("Не удалось прочитать файл сертификата"));
}

void InitTokensView::loadCrl(const QString &path)
{
    runLoader(
        path,
        [&] {
            crlModel_->addFromFile(path);
            ui_->crlTableView->scrollToBottom();
            Settings::instance().addRecentlyUsedFile(RecentCrls, path);
        },
        QStringLiteral("[Ошибка чтения CRL:] "), tr("Не удалось прочитать CRL-файл"));
}

void InitTokensView::loadFirmware(const QString &path)
{
    // A run writes at most four images.
    if (static_cast<int>(firmwareModel_->images().size()) >= kMaxFirmwareImages)
        return;
    runLoader(
        path,
        [&] {
            firmwareModel_->addFile(path);
            // Must follow addFile to see the new count: the fourth image makes the test 4 < 4,
            // which is false and disables the button.
            updateFirmwareButton();
            Settings::instance().addRecentlyUsedFile(RecentFirmwares, path);
        },
        QStringLiteral("[Ошибка чтения файла прошивки:] "), tr("Не удалось прочитать файл прошивки"));
}

void InitTokensView::updateFirmwareButton()
{
    // A locked page leaves the button alone, since enabling it here could give the operator a
    // working control in the middle of a lock.
    if (!locked_)
        ui_->chooseFirmwareBtn->setEnabled(static_cast<int>(firmwareModel_->images().size()) < kMaxFirmwareImages);
}

void InitTokensView::onFirmwareRowRemoved()
{
    updateFirmwareButton();
}

// Reads into a new model and swaps it in whether or not the read succeeded, so after a failure the
// table shows the rows read up to that point and not the previous list. Any pointer to the old
// bsModel_ is dead afterwards.
void InitTokensView::loadBusinessSystems(const QString &path)
{
    auto *fresh = new BsTableModel(this);
    const bool read = runLoader(
        path, [&] { fresh->readFile(path); }, QStringLiteral("[Ошибка чтения списка бизнес-систем:] "),
        tr("Не удалось распознать файл конфигурации бизнес-систем"));
    // The new model, with the rows read before any failure, goes on the view
    // before the old one (and the selection model over it) goes.
    QItemSelectionModel *oldSelection = ui_->bsTableView->selectionModel();
    BsTableModel *old = bsModel_;
    bsModel_ = fresh;
    ui_->bsTableView->setModel(fresh);
    // setModel gives the view a new selection model but does not delete the previous one, which is
    // why it was fetched before the call and is deleted by hand here.
    delete oldSelection;
    delete old;
    if (!read)
        return;
    resizeBsTableColumns(ui_->bsTableView);
    Settings::instance().addRecentlyUsedFile(RecentBsFiles, path);
    setSaveButtonForRows();
}

void InitTokensView::setSaveButtonForRows()
{
    ui_->saveBsToCmsBtn->setEnabled(canSaveBs());
}

bool InitTokensView::canSaveBs() const
{
    return adminTokenPresent_ && bsModel_->rowCount() > 0;
}

// Serves the entries of the recently used menus: it joins the path of the matching button's click
// handler just after the file dialog, so checks, logging and error boxes are the same for both.
void InitTokensView::loadFile(RecentlyUsedFilesCategory category, const QString &path)
{
    switch (category) {
    case RecentBsFiles:
        loadBusinessSystems(path);
        break;
    case RecentRootCerts:
        loadRootCertificate(path);
        break;
    case RecentCaCerts:
        loadCaCertificate(path);
        break;
    case RecentCrls:
        loadCrl(path);
        break;
    case RecentFirmwares:
        loadFirmware(path);
        break;
    }
}

void InitTokensView::setRecentlyUsedFiles(RecentlyUsedFilesCategory group, QStringList files)
{
    // An empty list leaves the button with the menu it already has.
    if (files.isEmpty())
        return;
    SplitButton *button = nullptr;
    switch (group) {
    case RecentBsFiles:
        button = ui_->openBsCmsBtn;
        break;
    case RecentRootCerts:
        button = ui_->addRootCertBtn;
        break;
    case RecentCaCerts:
        button = ui_->addCaCertBtn;
        break;
    case RecentCrls:
        button = ui_->chooseCrlBtn;
        break;
    case RecentFirmwares:
        button = ui_->chooseFirmwareBtn;
        break;
    }
    if (!button)
        return;
    // The lambda runs when the operator picks an entry, long after this method has returned, so
    // `group` is captured by value.
    button->setMenu(recentFilesMenu(this, files, [this, group](const QString &path) { loadFile(group, path); }));
}

// Uses the database rows only as completion words for three columns; none of them is added to
// bsModel_. Repeated or empty values are passed on as they come.
void InitTokensView::onBusinessSystemsFetched(const std::vector<BusinessSystem> &rows)
{
    QStringList names;
    QStringList addresses;
    QStringList servers;
    for (const BusinessSystem &row : rows) {
        names << row.name;
        addresses << row.internetAddress;
        servers << row.tlsServer;
    }
    BsTableView *view = ui_->bsTableView;
    const std::pair<int, QStringList> columns[] = {{BsTableModel::NameColumn, names},
                                                   {BsTableModel::InternetAddressColumn, addresses},
                                                   {BsTableModel::TlsServerColumn, servers}};
    for (const auto &[column, words] : columns) {
        // A view does not own its column delegates, so the replaced one has to be deleted here,
        // and only after the new one is set, or the view would briefly point at a destroyed
        // object. A column without a delegate gives null, and deleting null does nothing.
        QAbstractItemDelegate *previous = view->itemDelegateForColumn(column);
        view->setItemDelegateForColumn(column, new CompleterColumnDelegate(words, view, view));
        delete previous;
    }
}

void InitTokensView::on_addBs_clicked()
{
    // The count before the insertion is the index of the new last row: with three rows present,
    // the new one is row 3.
    const int row = bsModel_->rowCount();
    bsModel_->insertRows(row, 1);
    ui_->bsTableView->scrollToBottom();
    // The name is the row's first cell that takes input.
    const QModelIndex first = bsModel_->index(row, BsTableModel::NameColumn);
    ui_->bsTableView->setCurrentIndex(first);
    ui_->bsTableView->edit(first);
    // The table has just gained a row, so of the two conditions in canSaveBs() only the token's
    // presence is left to decide.
    ui_->saveBsToCmsBtn->setEnabled(adminTokenPresent_);
}

// Removing the last remaining row disables saving even while the administrator token is connected.
void InitTokensView::onBsRowRemoved()
{
    setSaveButtonForRows();
}

// Runs from the cheapest check to the actual write: filled cells, token, PIN, target file. The PIN
// comes before saveAsCms because signing the list needs the administrator token logged in.
void InitTokensView::on_saveBsToCmsBtn_clicked()
{
    if (!ensureBsTableValid()) {
        ui_->saveReadiness->setText(tr("Не все поля бизнес-систем заполнены. Необходимо их заполнить"));
        return;
    }
    ui_->saveReadiness->clear();
    QString serial;
    try {
        // The token may have been pulled out since the button was enabled. In that case the save
        // ends with a log line and no box.
        serial = TokenMonitor::instance().adminToken()->serial();
    } catch (const AdminTokenNotPresent &e) {
        logToGlobalLog(QString::fromUtf8(e.what()));
        return;
    }
    // With a cached PIN that the token still accepts, this returns true without showing the
    // dialog; false means the operator dismissed it.
    if (!askPin(serial, QString::fromUtf8(tokenconst::kAdminTokenLabel)))
        return;
    const QString path = QFileDialog::getSaveFileName(this, tr("Выбор файла со списоком бизнес-систем"), QString(),
                                                      tr("CMS файл") + " (*.cms);;" + tr("Любой файл") + " (*)");
    if (path.isEmpty())
        return;
    const bool ok = bsModel_->saveAsCms(path);
    if (ok)
        Settings::instance().addRecentlyUsedFile(RecentBsFiles, path);
    // The callback evaluates canSaveBs() when it runs, so a token or row removed in the meantime
    // counts. setLockableEnabled keeps the result for the unlock if the page is locked by then.
    animateSaveResult(ui_->saveBsToCmsBtn, ok, [this] { setLockableEnabled(ui_->saveBsToCmsBtn, canSaveBs()); });
}

void InitTokensView::addAdminCertToCaCerts()
{
    try {
        const auto admin = TokenMonitor::instance().adminToken();
        Certificate certificate = Certificate::fromPem(admin->certificate());
        certificate.adminTokenSerial = admin->serial();
        // Removing by serial first keeps a second call for the same token from leaving two rows.
        // It happens only after the certificate was parsed, so an unreadable one does not cost the
        // table its existing row.
        caModel_->removeByTokenSerial(certificate.adminTokenSerial);
        caModel_->addCertificate(certificate, true);
    } catch (const BadAdminTokenException &e) {
        logToGlobalLog(QString::fromUtf8(e.what()));
    } catch (const std::exception &) {
        // No administrator token (any more), or it could not be read: the
        // table keeps what it has.
    }
}

// Has to ask the connected token for its serial, so it works only while the token is present;
// otherwise the exception is logged and the row stays. Removal after a disconnect is done by
// adminTokenConnected.
void InitTokensView::eraseAdminCertFromCaCerts()
{
    try {
        caModel_->removeByTokenSerial(TokenMonitor::instance().adminToken()->serial());
    } catch (const std::exception &e) {
        logToGlobalLog(QString::fromUtf8(e.what()));
    }
}

void InitTokensView::adminTokenConnected(bool connected, QString tokenSerial)
{
    if (connected) {
        ui_->saveReadiness->clear();
        addAdminCertToCaCerts();
        // Tests the rows alone because adminTokenPresent_ is set only on the next line;
        // canSaveBs() would still see the old value here.
        ui_->saveBsToCmsBtn->setEnabled(bsModel_->rowCount() > 0);
        adminTokenPresent_ = true;
        return;
    }
    ui_->saveReadiness->setText(tr("Для сохранения подключите токен Администратора"));
    // The token can no longer be asked for its serial, so the one delivered with the signal finds
    // the row. The cached PIN is not touched, and askPin tries it again if the same token returns.
    caModel_->removeByTokenSerial(tokenSerial);
    ui_->saveBsToCmsBtn->setEnabled(false);
    adminTokenPresent_ = false;
}

// Stores paths and names, not contents: at the next start restoreCrls, restoreFirmwares and
// loadBusinessSystems read the files anew, so business-system edits not saved to a file are not
// kept. The setters come before saveSettings so that it writes the new values.
void InitTokensView::saveChanges()
{
    Settings &settings = Settings::instance();
    settings.setLastFirmwaresForInit(firmwareModel_->paths());
    settings.setLastBusinessSystemFileName(bsModel_->sourceFile());
    settings.setLastCrls(crlModel_->paths());
    settings.setPrinterName(printer_ ? printer_->printerName() : QString());
    settings.saveSettings();
}
