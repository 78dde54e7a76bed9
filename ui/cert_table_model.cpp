/*
 * Keeps one entry per certificate and runs the registered validators over the entries in passes.
 * beginChecking() copies certificates and validators for the pass, checkAll() works from those
 * copies on the worker thread, and applyResults() finds each row again by its entry id, because
 * rows may have moved or gone meanwhile. Entries also travel between rows_ and hidden_ as rows
 * from an administrator token come and go. Several changes end by recomputing whether the spinner
 * must turn and by telling the views what to read again.
 */
#include "ui/cert_table_model.h"

#include "ui/status_spinner.h"

#include <QColor>
#include <QFile>
#include <QLocale>
#include <QPixmap>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Valid and any status not listed give a null pixmap. data() handles CheckingStatus and Valid
// before it calls this.
QPixmap statusPicture(int status)
{
    switch (status) {
    case Invalid:
        return QPixmap(":/icons/red_stopsign.png");
    case Expiring:
        return QPixmap(":/icons/red_clock.png");
    case Warning:
        return QPixmap(":/icons/orange_clock.png");
    default:
        return QPixmap();
    }
}

// Row A goes before row B when the first key that differs says so.
bool sortsBefore(const CertTableRow &a, const CertTableRow &b)
{
    if (a.locked != b.locked)
        return a.locked;
    if (a.certificate.install != b.certificate.install)
        return a.certificate.install;
    if (a.certificate.archived != b.certificate.archived)
        return !a.certificate.archived;
    // The larger status number goes first. Rows equal in all four keys compare false both ways, as
    // std::stable_sort requires, and so keep their order.
    return a.status > b.status;
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Не удалось прочитать файл сертификата: " + path).toStdString());
    const QByteArray bytes = file.readAll();
    // readAll() reports a read error only by returning no bytes, so this test catches a failed
    // read as well as an empty file.
    if (bytes.isEmpty())
        throw std::runtime_error(("Файл сертификата пуст: " + path).toStdString());
    return bytes;
}

}  // namespace

CertTableModel::CertTableModel(QObject *parent) : CertTableModel(Settings::instance(), parent)
{
}

CertTableModel::CertTableModel(Settings &settings, QObject *parent)
    : QAbstractTableModel(parent), settings_(settings), spinner_(new StatusSpinner(this))
{
    connect(spinner_, &StatusSpinner::ticked, this, &CertTableModel::refreshSpinnerCells);
}

CertTableModel::~CertTableModel() = default;

int CertTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CertTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CertTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case CommonNameColumn:
        return tr("ОБЩЕЕ ИМЯ");
    case ExpiresColumn:
        return tr("ИСТЕКАЕТ");
    case ArchivedColumn:
        return tr("АРХИВНЫЙ");
    case InstallColumn:
        return tr("УСТАНОВИТЬ");
    default:
        return QVariant();
    }
}

bool CertTableModel::isUnderCheck(const CertTableRow &row) const
{
    // beginChecking() gives CheckingStatus to every row, also to those the pass will not check, so
    // the status alone does not mean that a spinner belongs in the row.
    return row.status == CheckingStatus && !row.certificate.archived && row.certificate.install;
}

QVariant CertTableModel::data(const QModelIndex &index, int role) const
{
    if (!(index.isValid() && checkIndex(index)))
        return QVariant();
    const CertTableRow &row = rows_[static_cast<size_t>(index.row())].row;
    const Certificate &certificate = row.certificate;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case CommonNameColumn:
            return certificate.commonName;
        case ExpiresColumn:
            // The text is in local time, so the day can differ from the one in UTC: an end at
            // 22:00 UTC reads 01:00 of the next day at UTC+3.
            return QLocale::system().toString(certificate.endDate.toLocalTime(), QLocale::ShortFormat);
        case ArchivedColumn:
            return certificate.archived;
        case InstallColumn:
            return certificate.install;
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        // A row that will not be installed shows no picture, whatever status an earlier pass left
        // in it.
        if (index.column() != StatusColumn || certificate.archived || !certificate.install)
            return QVariant();
        if (row.status == CheckingStatus)
            return spinner_->frame();
        if (row.status == Valid)
            return QVariant();
        return statusPicture(row.status);
    case Qt::ToolTipRole:
        return row.message;
    // Grey covers Invalid, Expiring and CheckingStatus. The rows therefore turn grey when a pass
    // begins, and a row the pass leaves unchecked stays grey after it.
    case Qt::ForegroundRole:
        // A QColor: the views take no Qt::GlobalColor from this role.
        if (row.status != Valid && row.status != Warning)
            return QColor(Qt::darkGray);
        return QVariant();
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case CommonNameColumn:
            return int(Qt::AlignLeft);
        case ExpiresColumn:
            return int(Qt::AlignRight);
        case ArchivedColumn:
        case InstallColumn:
            return int(Qt::AlignHCenter);
        default:
            return QVariant();
        }
    default:
        return QVariant();
    }
}

Qt::ItemFlags CertTableModel::flags(const QModelIndex &index) const
{
    // The root index of a table has no flags (Qt's model contract).
    if (!(index.isValid() && checkIndex(index)))
        return Qt::NoItemFlags;
    const CertTableRow &row = rows_[static_cast<size_t>(index.row())].row;
    // Returning here leaves out the checkable flag, which is what keeps the box of a locked row
    // fixed.
    if (row.locked)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // The flag depends on pass_ as well as on the row, so views must read the flags again when a
    // pass begins or ends; beginChecking() and endChecking() report all rows for that.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == InstallColumn && !pass_.isChecking() && !row.certificate.archived)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool CertTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || index.column() != InstallColumn || !(index.isValid() && checkIndex(index)))
        return false;
    Certificate &certificate = rows_[static_cast<size_t>(index.row())].row.certificate;
    const bool install = value.toBool();
    // The skip list is changed before the row: should the settings call throw, the row keeps its
    // old choice and no signal goes out.
    if (install)
        settings_.removeFromSkipList(certificate.thumbprint);
    else
        settings_.addToSkipList(certificate.thumbprint, certificate.commonName);
    certificate.install = install;
    emit useStateChanged();
    emit dataChanged(index, index);
    // The row's status picture shows only while it is to be installed.
    const QModelIndex status = this->index(index.row(), StatusColumn);
    emit dataChanged(status, status, {Qt::DecorationRole});
    // Unticking the last row still under check stops the spinner, and ticking such a row again
    // starts it.
    updateSpinner();
    return true;
}

bool CertTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // Refuses a range that is not wholly inside the table: with 3 rows, row 2 and count 2 reach 4
    // and nothing is removed.
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount())
        return false;
    // Qt wants the last row inclusive: row 1 with count 2 announces rows 1 to 2.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    reportAllRowsChanged();
    updateSpinner();
    emit removeRowsFinished();
    return true;
}

void CertTableModel::addCertificate(Certificate certificate, bool locked)
{
    const bool skipped = settings_.isInSkipList(certificate.thumbprint);
    // The token serial outweighs both the archive mark and the skip list. An archived token
    // certificate thus has install set, yet certificatesToInstall() still leaves it out because it
    // tests archived too.
    certificate.install = !certificate.adminTokenSerial.isEmpty() || (!certificate.archived && !skipped);
    const int position = rowCount();
    beginInsertRows(QModelIndex(), position, position);
    // The id comes from a counter that only grows, so a late result for a removed row cannot land
    // on a row added after it.
    rows_.push_back({nextId_++, CertTableRow{std::move(certificate), locked, QString(), Valid}});
    endInsertRows();
    // Runs after endInsertRows() because it announces removals and insertions of its own, and
    // these must not nest. The row just added may itself be hidden here.
    hideDuplicates();
    reportAllRowsChanged();
    emit addCertFinished();
}

void CertTableModel::addFromFile(const QString &path, bool locked)
{
    // Reading and parsing finish before addCertificate() is entered, so a throw from either leaves
    // the rows untouched.
    addCertificate(Certificate::fromFileData(readWholeFile(path)), locked);
}

void CertTableModel::fillFromDatabase(std::vector<Certificate> certs)
{
    // Each certificate goes through the full add, with its own duplicate search and
    // addCertFinished(); the signal after the loop comes once, also for an empty list.
    for (Certificate &certificate : certs)
        addCertificate(std::move(certificate), false);
    emit fillingFromDatabaseFinished();
}

void CertTableModel::removeByTokenSerial(const QString &serial)
{
    // An empty serial marks rows that did not come from a token; without this return they would
    // all match and be removed.
    if (serial.isEmpty())
        return;
    // After a removal the next row slides into place i, so i advances only past a row that stays.
    // With matches at 0 and 1, both are removed at i = 0.
    for (int i = 0; i < rowCount();) {
        if (rows_[static_cast<size_t>(i)].row.certificate.adminTokenSerial == serial)
            removeRows(i, 1);
        else
            ++i;
    }
    hideDuplicates();
}

void CertTableModel::hideDuplicates()
{
    // One set serves both loops below: a token row never counts as a repeat, so neither loop moves
    // one and the set stays right.
    QSet<QString> adminThumbprints;
    for (const Entry &entry : rows_)
        if (!entry.row.certificate.adminTokenSerial.isEmpty())
            adminThumbprints.insert(entry.row.certificate.thumbprint);
    // The token's own row stands for the certificate: a database row or a
    // file of it beside that row would list it twice.
    const auto repeats = [&adminThumbprints](const Entry &entry) {
        const Certificate &certificate = entry.row.certificate;
        return certificate.adminTokenSerial.isEmpty() && adminThumbprints.contains(certificate.thumbprint);
    };
    for (int i = 0; i < rowCount();) {
        if (!repeats(rows_[static_cast<size_t>(i)])) {
            ++i;
            continue;
        }
        beginRemoveRows(QModelIndex(), i, i);
        // The whole entry moves, so its id, install choice, status and message are still there
        // when it is listed again.
        hidden_.push_back(std::move(rows_[static_cast<size_t>(i)]));
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
    }
    for (auto entry = hidden_.begin(); entry != hidden_.end();) {
        if (repeats(*entry)) {
            ++entry;
            continue;
        }
        // A row listed again goes to the end of the table, not to its former place; the sort of a
        // later pass puts it in order.
        const int position = rowCount();
        beginInsertRows(QModelIndex(), position, position);
        rows_.push_back(std::move(*entry));
        endInsertRows();
        entry = hidden_.erase(entry);
    }
}

std::vector<Certificate> CertTableModel::certificatesToInstall() const
{
    std::vector<Certificate> certificates;
    for (const Entry &entry : rows_) {
        const Certificate &certificate = entry.row.certificate;
        if (!certificate.archived && certificate.install)
            certificates.push_back(certificate);
    }
    return certificates;
}

bool CertTableModel::allValid() const
{
    // True for an empty table. A row to be installed that still has CheckingStatus makes it false,
    // so an unfinished check does not count as passed.
    return std::all_of(rows_.begin(), rows_.end(), [](const Entry &entry) {
        const CertTableRow &row = entry.row;
        return row.certificate.archived || !row.certificate.install || row.status == Valid ||
               row.status == Warning;
    });
}

void CertTableModel::addValidator(std::function<ValidationStatus(const QByteArray &)> check, const QString &message)
{
    validators_.push_back({std::move(check), message});
}

void CertTableModel::setCheckEnabled(bool enabled)
{
    checkEnabled_ = enabled;
}

void CertTableModel::beginChecking()
{
    std::vector<PassItem> items;
    for (Entry &entry : rows_) {
        // Marks archived and unticked rows too; the pass item's last field, not the status,
        // decides whether the validators run.
        entry.row.status = CheckingStatus;
        const Certificate &certificate = entry.row.certificate;
        items.push_back({entry.id, certificate.rawData.toUtf8(), !certificate.archived && certificate.install});
    }
    // passItems_ and passValidators_ are touched only inside callbacks given to pass_, here and in
    // checkAll(), since two threads use them. Keep any new access inside one as well.
    pass_.begin([&] {
        passItems_ = std::move(items);
        passValidators_ = validators_;
    });
    reportAllRowsChanged();
    updateSpinner();
}

void CertTableModel::checkAll()
{
    if (!checkEnabled_)
        return;
    std::vector<PassItem> items;
    std::vector<CertValidator> validators;
    if (!pass_.runCheck([&] {
            items = std::move(passItems_);
            // A moved-from vector has no guaranteed content, so it is emptied explicitly. The
            // validators are copied instead and stay in place.
            passItems_.clear();
            validators = passValidators_;
        }))
        return;

    // The queued call makes applyResults() run in the model's own thread; a direct call would
    // change rows from the worker.
    const auto wake = [this] { QMetaObject::invokeMethod(this, &CertTableModel::applyResults, Qt::QueuedConnection); };
    for (const PassItem &item : items) {
        if (!item.checked) {
            // An unchecked row still posts a result: applyResults() then clears the message of an
            // earlier pass and leaves the status alone.
            pass_.post({item.id, false, 0, QString()}, wake);
            continue;
        }
        const Outcome outcome = runValidators(validators, item.pem);
        // A row whose checks did not all run keeps its "checking" status.
        if (outcome.interrupted)
            break;
        pass_.post({item.id, true, outcome.status, outcome.message}, wake);
    }
    // Reached after an interrupted loop too, so the sort is also requested for a pass that checked
    // only some rows.
    pass_.requestSort(wake);
}

CertTableModel::Outcome CertTableModel::runValidators(const std::vector<CertValidator> &validators,
                                                      const QByteArray &pem)
{
    // Invalid and Expiring end the run at once, while a Warning is kept and the next validators
    // still run. Valid, Warning, Expiring gives Expiring with the third message; Warning, then
    // Valid stays Warning; of two Warnings the later message wins.
    Outcome outcome{Valid, QString(), false};
    for (const CertValidator &validator : validators) {
        ValidationStatus status = Valid;
        bool threw = false;
        QString failure;
        // Each validator runs in its own runCheck(), so an interruption can take effect between
        // two of them. The exception is caught inside the callback and does not travel through
        // pass_.
        const bool ran = pass_.runCheck([&] {
            try {
                status = validator.check(pem);
            } catch (const std::exception &e) {
                threw = true;
                failure = QString::fromUtf8(e.what());
            }
        });
        if (!ran)
            return {outcome.status, outcome.message, true};
        // A validator that throws makes the certificate Invalid, with the exception's text in
        // place of the validator's message, and the remaining validators are skipped.
        if (threw)
            return {Invalid, tr("При проверке сертификата произошла критическая ошибка: %1").arg(failure), false};
        if (status == Valid)
            continue;
        outcome = {status, validator.message, false};
        if (status == Invalid || status == Expiring)
            return outcome;
    }
    return outcome;
}

void CertTableModel::interruptChecking()
{
    pass_.interrupt();
}

void CertTableModel::applyResults()
{
    bool sort = false;
    for (const CheckPass::Result &result : pass_.take(&sort)) {
        // The search covers rows_ only, so the result of a row hidden as a duplicate is dropped
        // like that of a removed one.
        const int i = rowOfId(result.rowId);
        if (i < 0)
            continue;  // removed during the pass
        CertTableRow &row = rows_[static_cast<size_t>(i)].row;
        row.message = result.message;
        if (result.checked)
            row.status = result.status;
        reportRowChanged(i);
    }
    // Sorting waits until the whole batch is stored, because status is one of the sort keys.
    if (sort)
        sortRows();
    updateSpinner();
}

void CertTableModel::endChecking()
{
    // Results still queued belong to this pass.
    applyResults();
    pass_.end();
    // Comes after pass_.end() because flags() asks pass_ whether a check is running: only now do
    // the views find the install boxes tickable again.
    reportAllRowsChanged();
}

void CertTableModel::sortRows()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Selections and the current cell are persistent indexes that hold row numbers. Their entry
    // ids are noted before the sort and looked up after it: an index on row 2 with id 7 moves to
    // row 0 if id 7 ends up there.
    const QModelIndexList before = persistentIndexList();
    std::vector<quint64> idsBefore;
    for (const QModelIndex &index : before)
        idsBefore.push_back(rows_[static_cast<size_t>(index.row())].id);

    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Entry &a, const Entry &b) { return sortsBefore(a.row, b.row); });

    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
        after << index(rowOfId(idsBefore[static_cast<size_t>(i)]), before[i].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int CertTableModel::rowOfId(quint64 id) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void CertTableModel::reportRowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void CertTableModel::reportAllRowsChanged()
{
    // An empty table has no rows to report (and a range of none is invalid).
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void CertTableModel::updateSpinner()
{
    // Looks at all rows afresh instead of counting starts and stops, so it may be called after any
    // change, in any order and repeatedly.
    spinner_->setRunning(
        std::any_of(rows_.begin(), rows_.end(), [this](const Entry &entry) { return isUnderCheck(entry.row); }));
}

void CertTableModel::refreshSpinnerCells()
{
    // Reports just the status cells that show the spinner, and only their picture, so a tick does
    // not make the views reread whole rows.
    for (int i = 0; i < rowCount(); ++i)
        if (isUnderCheck(rows_[static_cast<size_t>(i)].row))
            emit dataChanged(index(i, StatusColumn), index(i, StatusColumn), {Qt::DecorationRole});
}
