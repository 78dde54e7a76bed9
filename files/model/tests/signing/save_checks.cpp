/*
 * Enters rows into the table model, watches what a save logs, and makes a folder refuse new files.
 * The failed-save check writes an earlier list, starts a log watch, saves, and then compares the
 * file, the folder and the log with what it expects. A watch takes its baseline when built, so it
 * has to exist before the save it observes. The folder guard changes permissions in its
 * constructor and restores them in its destructor, so its scope decides how long the refusal
 * lasts.
 */
#include "files/model/tests/signing/save_checks.h"

#include "services/action_log.h"
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace savetest {

const char kSaveFailure[] = "[Ошибка сохранения списка бизнес-систем:] ";

namespace {

QString logsFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/logs");
}

// Built on each call from the current application name, so it matches the watch's own files only
// once the constructor has set that name.
QString logFilePrefix()
{
    return QStringLiteral("Лог ") + QCoreApplication::applicationName() + QStringLiteral(" от ");
}

// A file that cannot be opened reads as empty, so a search in it finds nothing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// A failed ASSERT leaves only this function: the failure is recorded, but the calling test goes
// on.
void enterRows(BsTableModel &model, const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        const int at = model.rowCount();
        ASSERT_TRUE(model.insertRows(at, 1));
        // Maps each position of a Row to its model column, so the model's columns may stand in
        // another order than the fields of a Row.
        const int columns[] = {BsTableModel::NameColumn, BsTableModel::InternetAddressColumn,
                               BsTableModel::TlsServerColumn, BsTableModel::ClientTypeColumn};
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(model.setData(model.index(at, columns[i]), QString::fromUtf8(row[static_cast<size_t>(i)])));
    }
}

bool everyLineEndsInCrLf(const QByteArray &bytes)
{
    // Empty input ends here with false.
    if (!bytes.endsWith("\r\n"))
        return false;
    for (int i = 0; i < bytes.size(); ++i) {
        // In "a\r\r\n" the first CR is followed by another CR, not by LF, so the text is refused
        // although it ends in CR LF.
        const bool crBeforeLf = bytes.at(i) == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n';
        const bool lfAfterCr = bytes.at(i) == '\n' && i > 0 && bytes.at(i - 1) == '\r';
        if ((bytes.at(i) == '\r' && !crBeforeLf) || (bytes.at(i) == '\n' && !lfAfterCr))
            return false;
    }
    return true;
}

QStringList folderEntries(const std::string &folder)
{
    // Hidden and system entries are included so that a leftover temporary file with a dot name
    // shows up too.
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

GlobalLogWatch::GlobalLogWatch()
{
    // The name comes first because newLogFiles() filters by it. filesBefore_ is still empty when
    // the baseline is taken, so the call returns every file with this prefix, including those left
    // by an earlier process with the same id.
    QCoreApplication::setApplicationName(
        QStringLiteral("bs-list-save-%1").arg(QCoreApplication::applicationPid()));
    linesBefore_ = ActionLog::instance().lines().size();
    filesBefore_ = newLogFiles();
}

GlobalLogWatch::~GlobalLogWatch()
{
    for (const QString &name : newLogFiles())
        QFile::remove(logsFolder() + QLatin1Char('/') + name);
}

QStringList GlobalLogWatch::saveFailures() const
{
    QStringList texts;
    // Cuts as many characters as a stamp made now has; this relies on stamps of one length at the
    // start of each line.
    const int stampSize = ActionLog::timestamp().size();
    for (const QString &line : ActionLog::instance().lines().mid(linesBefore_)) {
        const QString text = line.mid(stampSize);
        if (text.startsWith(QString::fromUtf8(kSaveFailure)))
            texts << text;
    }
    return texts;
}

bool GlobalLogWatch::writtenFileHolds(const QString &text) const
{
    for (const QString &name : newLogFiles())
        if (QString::fromUtf8(readAll(logsFolder() + QLatin1Char('/') + name)).contains(text))
            return true;
    return false;
}

QStringList GlobalLogWatch::newLogFiles() const
{
    QStringList names;
    for (const QString &name : QDir(logsFolder()).entryList(QDir::Files, QDir::Name))
        if (name.startsWith(logFilePrefix()) && !filesBefore_.contains(name))
            names << name;
    return names;
}

// The folder must hold nothing but list.cms, since its whole listing is compared. The earlier file
// is rewritten on each call, so the check can be repeated in one folder.
void expectFailedSaveKeepsEarlierFile(BsTableModel &model, const std::string &folder, const QString &reasonStart)
{
    const std::string path = folder + "/list.cms";
    const QByteArray earlier = vltest::bsListFile("two_rows", vltest::BsListForm::Pem);
    vltest::writeFile(path, earlier.toStdString());
    GlobalLogWatch log;

    EXPECT_FALSE(model.saveAsCms(QString::fromStdString(path)));

    EXPECT_EQ(QByteArray::fromStdString(vltest::readFile(path)), earlier);
    EXPECT_EQ(folderEntries(folder), QStringList{"list.cms"});
    const QStringList failures = log.saveFailures();
    // Stops here on any other count, because first() below needs an element.
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures.first().startsWith(QString::fromUtf8(kSaveFailure) + reasonStart))
        << failures.first().toStdString();
    EXPECT_TRUE(log.writtenFileHolds(failures.first()));
}

}  // namespace savetest

namespace savetest {

namespace {

// The calling thread's capability sets (the raw system calls act on the
// thread alone, unlike the C library's process-wide wrappers).
bool threadCapabilities(__user_cap_data_struct (&data)[2], bool set)
{
    // Process id 0 means the calling thread. Version 3 of the interface spreads each set over two
    // 32-bit words, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

bool setDacOverride(bool effective)
{
    // The current sets are read first so that just one bit changes. Only the effective set is
    // touched; the permitted set keeps the capability, which is what lets it be raised again
    // later.
    __user_cap_data_struct data[2] = {};
    if (!threadCapabilities(data, false))
        return false;
    if (effective)
        data[0].effective |= 1u << CAP_DAC_OVERRIDE;
    else
        data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    return threadCapabilities(data, true);
}

}  // namespace

FolderWithoutNewFiles::FolderWithoutNewFiles(std::string folder) : folder_(std::move(folder))
{
    ::chmod(folder_.c_str(), 0555);
    // Mode 0555 alone does not stop root. For an ordinary user the bit is already clear, and
    // writing back unchanged sets succeeds.
    overrideDropped_ = setDacOverride(false);
}

FolderWithoutNewFiles::~FolderWithoutNewFiles()
{
    if (overrideDropped_)
        setDacOverride(true);
    ::chmod(folder_.c_str(), 0700);
}

bool FolderWithoutNewFiles::refusesNewFiles() const
{
    // O_EXCL makes success mean that a new file was created. Only EACCES counts as a refusal, and
    // a probe that was created is removed so that folder listings stay as they were.
    const std::string probe = folder_ + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return errno == EACCES;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

}  // namespace savetest
