#include "files/model/tests/signing/save_checks.h"

#include "services/action_log.h"
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/temp_dir.h"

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

QString logFilePrefix()
{
    return QStringLiteral("Лог ") + QCoreApplication::applicationName() + QStringLiteral(" от ");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void enterRows(BsTableModel &model, const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        const int at = model.rowCount();
        ASSERT_TRUE(model.insertRows(at, 1));
        const int columns[] = {BsTableModel::NameColumn, BsTableModel::InternetAddressColumn,
                               BsTableModel::TlsServerColumn, BsTableModel::ClientTypeColumn};
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(model.setData(model.index(at, columns[i]), QString::fromUtf8(row[static_cast<size_t>(i)])));
    }
}

bool everyLineEndsInCrLf(const QByteArray &bytes)
{
    if (!bytes.endsWith("\r\n"))
        return false;
    for (int i = 0; i < bytes.size(); ++i) {
        const bool crBeforeLf = bytes.at(i) == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n';
        const bool lfAfterCr = bytes.at(i) == '\n' && i > 0 && bytes.at(i - 1) == '\r';
        if ((bytes.at(i) == '\r' && !crBeforeLf) || (bytes.at(i) == '\n' && !lfAfterCr))
            return false;
    }
    return true;
}

QStringList folderEntries(const std::string &folder)
{
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

GlobalLogWatch::GlobalLogWatch()
{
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
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures.first().startsWith(QString::fromUtf8(kSaveFailure) + reasonStart))
        << failures.first().toStdString();
    EXPECT_TRUE(log.writtenFileHolds(failures.first()));
}

}  // namespace savetest
