/*
 * Keeps the added CRL files, one per row, and has a validator check each of them on a worker
 * thread. A pass goes from beginChecking() through checkAll() on the worker to endChecking(). The
 * worker reads copies held for the pass, and its results come back by row id through pass_ to
 * applyResults(), which alone writes them into the rows. rows_ and paths_ are parallel lists, so
 * each insertion or removal must touch both at the same position.
 */
#include "ui/crl_table_model.h"

#include "token/openssl_values.h"
#include "ui/remove_button_column_delegate.h"
#include "ui/status_spinner.h"

#include <QColor>
#include <QFile>
#include <QPixmap>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// A read that fails after a successful open also yields no bytes, so it ends in the empty-file
// error.
QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Не удалось прочитать CRL-файл: " + path).toStdString());
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        throw std::runtime_error(("CRL-файл пуст: " + path).toStdString());
    return bytes;
}

}  // namespace

CrlTableModel::CrlTableModel(QObject *parent) : QAbstractTableModel(parent), spinner_(new StatusSpinner(this))
{
    connect(spinner_, &StatusSpinner::ticked, this, &CrlTableModel::refreshSpinnerCells);
}

CrlTableModel::~CrlTableModel() = default;

int CrlTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CrlTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CrlTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == FileColumn)
        return tr("ФАЙЛ");
    return QVariant();
}

QVariant CrlTableModel::data(const QModelIndex &index, int role) const
{
    if (!(index.isValid() && checkIndex(index)))
        return QVariant();
    const CrlTableRow &row = rows_[static_cast<size_t>(index.row())].row;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == FileColumn)
            return paths_.at(index.row());
        return QVariant();
    case Qt::DecorationRole:
        // A row whose issuer is known shows no icon, and neither does a new row that no pass has
        // checked yet.
        if (index.column() != StatusColumn || row.status == IssuerKnown)
            return QVariant();
        if (row.status == CheckingStatus)
            return spinner_->frame();
        return QPixmap(":/icons/warning.png");
    case Qt::TextAlignmentRole:
        if (index.column() == FileColumn)
            return int(Qt::AlignLeft);
        return QVariant();
    case Qt::ToolTipRole:
        return row.message;
    case Qt::ForegroundRole:
        // A QColor: the views take no Qt::GlobalColor from this role.
        if (row.status == IssuerMissing)
            return QColor(Qt::darkGray);
        return QVariant();
    case RemoveButtonColumnDelegate::RemoveDisabledRole:
        if (index.column() == RemoveColumn)
            return pass_.isChecking();
        return QVariant();
    default:
        return QVariant();
    }
}

Qt::ItemFlags CrlTableModel::flags(const QModelIndex &index) const
{
    // The root index of a table has no flags (Qt's model contract).
    if (!(index.isValid() && checkIndex(index)))
        return Qt::NoItemFlags;
    return QAbstractTableModel::flags(index);
}

bool CrlTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // With three rows, removing two from row 2 is refused, since 2 + 2 exceeds 3.
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount())
        return false;
    // Qt takes the last row inclusively: two rows from row 1 are announced as 1 to 2.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    paths_.erase(paths_.begin() + row, paths_.begin() + row + count);
    endRemoveRows();
    reportAllRowsChanged();
    // The removed rows may have been the last ones still being checked.
    updateSpinner();
    emit removeRowsFinished();
    return true;
}

// Reads and parses the file before touching the model, so an exception leaves the table as it was.
// A duplicate returns quietly, without addCrlFinished().
void CrlTableModel::addFromFile(const QString &path)
{
    const QByteArray bytes = readWholeFile(path);
    CrlRecord record = CrlRecord::fromFileData(bytes);
    // The same CRL, or another file of it: same issuer, same number. The
    // numbers are compared whole; the record's int is only for display.
    for (const Entry &entry : rows_) {
        const CrlRecord &held = entry.row.record;
        if (X509_NAME_cmp(held.issuer.get(), record.issuer.get()) == 0 &&
            compareCrlNumbers(held.fileData, bytes) == 0)
            return;
    }
    const int position = rowCount();
    beginInsertRows(QModelIndex(), position, position);
    // Ids only count up and are not reused after a removal, so a late result for a removed row
    // cannot land on a newer one.
    rows_.push_back({nextId_++, CrlTableRow{std::move(record), false, QString(), IssuerKnown}});
    paths_.append(path);
    endInsertRows();
    reportAllRowsChanged();
    emit addCrlFinished();
}

std::vector<CrlRecord> CrlTableModel::crls() const
{
    std::vector<CrlRecord> records;
    for (const Entry &entry : rows_)
        records.push_back(entry.row.record);
    return records;
}

// Rejects only rows marked IssuerMissing. An empty table passes, and so do rows that are unchecked
// or still being checked, so the answer reflects a pass only once its results are applied.
bool CrlTableModel::allValid() const
{
    return std::none_of(rows_.begin(), rows_.end(),
                        [](const Entry &entry) { return entry.row.status == IssuerMissing; });
}

// Takes effect at the next beginChecking(); a pass already begun keeps its own copy of the
// validator and message.
void CrlTableModel::setValidator(std::function<bool(const QByteArray &)> validator, const QString &message)
{
    validator_ = std::move(validator);
    message_ = message;
}

void CrlTableModel::setCheckEnabled(bool enabled)
{
    checkEnabled_ = enabled;
}

void CrlTableModel::beginChecking()
{
    std::vector<PassItem> items;
    for (Entry &entry : rows_) {
        entry.row.status = CheckingStatus;
        items.push_back({entry.id, entry.row.record.fileData});
    }
    // Handing over under the check mutex keeps the worker from reading these fields while they are
    // replaced.
    pass_.begin([&] {
        passItems_ = std::move(items);
        passValidator_ = validator_;
        passMessage_ = message_;
    });
    // Also redraws the remove buttons, disabled while the pass runs.
    reportAllRowsChanged();
    updateSpinner();
}

void CrlTableModel::checkAll()
{
    if (!checkEnabled_)
        return;
    std::vector<PassItem> items;
    std::function<bool(const QByteArray &)> validator;
    QString message;
    // Fetching the copy through runCheck() takes the same mutex as the handover and also stops
    // here if the pass was interrupted before it started.
    if (!pass_.runCheck([&] {
            items = std::move(passItems_);
            passItems_.clear();
            validator = passValidator_;
            message = passMessage_;
        }))
        return;

    // The queued call moves applyResults() to the model's thread. A direct call would write rows
    // from the worker and lock the results mutex that post() still holds.
    const auto wake = [this] { QMetaObject::invokeMethod(this, &CrlTableModel::applyResults, Qt::QueuedConnection); };
    for (const PassItem &item : items) {
        bool valid = true;
        const bool ran = pass_.runCheck([&] {
            try {
                // With no validator set, each CRL counts as valid.
                valid = !validator || validator(item.fileData);
            } catch (const std::exception &) {
                // A validator reports its own failures; one that throws
                // anyway must not take the worker thread down.
                valid = false;
            }
        });
        // Results posted before the interrupt still reach the table.
        if (!ran)
            break;
        pass_.post({item.id, true, valid ? IssuerKnown : IssuerMissing, valid ? QString() : message}, wake);
    }
}

void CrlTableModel::interruptChecking()
{
    pass_.interrupt();
}

void CrlTableModel::applyResults()
{
    for (const CheckPass::Result &result : pass_.take(nullptr)) {
        // Row numbers may have shifted since the pass began: once row 0 is removed, the former row
        // 2 is row 1.
        const int i = rowOfId(result.rowId);
        if (i < 0)
            continue;  // removed during the pass
        CrlTableRow &row = rows_[static_cast<size_t>(i)].row;
        row.status = result.status;
        row.message = result.message;
        emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
    }
    // Once per batch is enough; the spinner stops when no row is left in CheckingStatus.
    updateSpinner();
}

void CrlTableModel::endChecking()
{
    // Collects results whose queued call has not been delivered yet; that call later finds an
    // empty queue and changes nothing. The pass must end before the final redraw, because data()
    // asks isChecking() whether the remove buttons are disabled.
    applyResults();
    pass_.end();
    reportAllRowsChanged();
}

int CrlTableModel::rowOfId(quint64 id) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void CrlTableModel::reportAllRowsChanged()
{
    // An empty table has no valid corner cells to report.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void CrlTableModel::updateSpinner()
{
    spinner_->setRunning(std::any_of(rows_.begin(), rows_.end(),
                                     [](const Entry &entry) { return entry.row.status == CheckingStatus; }));
}

// Runs on each spinner tick and redraws just the icon of the rows being checked, for which data()
// then returns the current frame.
void CrlTableModel::refreshSpinnerCells()
{
    for (int i = 0; i < rowCount(); ++i)
        if (rows_[static_cast<size_t>(i)].row.status == CheckingStatus)
            emit dataChanged(index(i, StatusColumn), index(i, StatusColumn), {Qt::DecorationRole});
}
