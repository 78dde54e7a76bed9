#include "action_log_files.h"
#include "services/action_log.h"
#include "services/action_log_file.h"
#include "services/tests/gate.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "token/exceptions.h"
#include "vl_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

using namespace actionlogtest;

namespace {

const QString kRule(46, QLatin1Char('~'));
const QString kVersionLine = QStringLiteral("Создано в Ruvuzu Viredevezaziz версии ") + QStringLiteral(VL_VERSION_ID);
const QString kBitness = QString::number(sizeof(void *) * 8);

QString logsFolder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/logs"); }

// "Лог <app> от d-M-yy H.m.s.z[_suffix].log" back to its time; invalid when the name has another form.
QDateTime timeOfLogFileName(const QString &name, const QString &suffix)
{
    static const QRegularExpression form(
        QStringLiteral("^Лог Ruvuzu Viredevezaziz от ([1-9]\\d?)-([1-9]\\d?)-(\\d\\d) (0|[1-9]\\d?)\\.(0|[1-9]\\d?)"
                       "\\.(0|[1-9]\\d?)\\.(0|[1-9]\\d{0,2})(.*)\\.log$"));
    const auto m = form.match(name);
    const QString expectedTail = suffix.isEmpty() ? QString() : QLatin1Char('_') + suffix;
    if (!m.hasMatch() || m.captured(8) != expectedTail)
        return QDateTime();
    return QDateTime(QDate(2000 + m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt()),
                     QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt()));
}

// What the file must hold after the header: the entries without markers,
// an entry's own line breaks becoming line ends of the file.
QStringList expectedBody(const QStringList &entries)
{
    QStringList body;
    for (const QString &entry : entries)
        if (!isOperationMarker(entry))
            body << entry.split(QLatin1Char('\n'));
    return body;
}

// The global log's files (no suffix in the name) that hold `marker`.
QStringList globalLogFilesHolding(const QString &marker)
{
    QStringList found;
    for (const QString &name : logFileNames(logsFolder(), QString()))
        if (QString::fromUtf8(readAll(logsFolder() + QLatin1Char('/') + name)).contains(marker))
            found << name;
    return found;
}

void removeFiles(const QString &folder, const QStringList &names)
{
    for (const QString &name : names)
        QFile::remove(folder + QLatin1Char('/') + name);
}

QDateTime nowToTheMillisecond() { return QDateTime::currentDateTime(); }

TEST(ActionLogFileName, DateAndTimeWithoutLeadingZerosAndTheSuffix)
{
    struct Case {
        QDateTime when;
        QString suffix;
        QString name;
    };
    const QString prefix = QStringLiteral("Лог Ruvuzu Viredevezaziz от ");
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 45)), QString(), prefix + "5-3-24 7.8.9.45.log"},
        {QDateTime(QDate(2024, 12, 25), QTime(17, 18, 19, 450)), "0123456789",
         prefix + "25-12-24 17.18.19.450_0123456789.log"},
        {QDateTime(QDate(2009, 1, 1), QTime(0, 0, 0, 0)), QString(), prefix + "1-1-09 0.0.0.0.log"},
        {QDateTime(QDate(2031, 10, 31), QTime(23, 59, 59, 999)), "1", prefix + "31-10-31 23.59.59.999_1.log"},
        {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 4)), QString(), prefix + "5-3-24 7.8.9.4.log"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(actionLogFileName(QString::fromUtf8(kAppName), c.when, c.suffix), c.name);
}

TEST(ActionLogFileContent, HeaderThenEntriesWithoutMarkersEndedByCrLf)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    const QStringList entries{"[07:08:09:001] до операций", kOperationStartMarker, "[07:08:09:002] первая\nвторая",
                              kOperationEndMarker, "", "[07:08:09:003] OK"};
    const QString expected = kRule + when.toString(Qt::TextDate) + kRule + "\r\n" + actionLogSystemLine() + "\r\n"
                             + kVersionLine + "\r\n" + "\r\n" + "[07:08:09:001] до операций\r\n"
                             + "[07:08:09:002] первая\r\nвторая\r\n" + "\r\n" + "[07:08:09:003] OK\r\n";
    EXPECT_EQ(actionLogFileContent(when, entries), expected.toUtf8());

    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(QStringLiteral(VL_VERSION_ID)).hasMatch());
    const QString system = actionLogSystemLine();
    EXPECT_TRUE(system.startsWith(QSysInfo::prettyProductName() + QLatin1Char(' '))) << system.toStdString();
    EXPECT_TRUE(system.endsWith(QLatin1Char(' ') + kBitness + QStringLiteral("-бита"))) << system.toStdString();
}

TEST(ActionLogFile, WritesTheBufferUnderATimestampedNameAndKeepsIt)
{
    ensureApplication();
    const QString suffix = uniqueSuffix("w");
    ActionLog log(suffix);
    log.append("до операций");
    log.beginOperation();
    log.append("ИНИЦИАЛИЗАЦИЯ ТОКЕНА").append("OK");
    log.append("первая строка\nвторая строка");
    log.endOperation();
    const QStringList buffer = log.lines();

    std::vector<QDateTime> writeTimes;
    for (int i = 0; i < 2; ++i) {
        const QDateTime before = nowToTheMillisecond();
        ASSERT_NO_THROW(log.write());
        writeTimes.push_back(before);
        QThread::msleep(3);  // the next write gets another name
    }
    const QDateTime after = nowToTheMillisecond();
    EXPECT_EQ(log.lines(), buffer) << "writing must not change the buffer";

    QStringList names = logFileNames(logsFolder(), suffix);
    ASSERT_EQ(names.size(), 2) << names.join(", ").toStdString();
    // In the order written: the milliseconds have no leading zeros, so
    // "….98_…" sorts after "….114_…" by name.
    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        return timeOfLogFileName(a, suffix) < timeOfLogFileName(b, suffix);
    });
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const QDateTime stamped = timeOfLogFileName(names[i], suffix);
        ASSERT_TRUE(stamped.isValid());
        EXPECT_LE(writeTimes[i], stamped);
        EXPECT_LE(stamped, i + 1 < names.size() ? writeTimes[i + 1] : after);

        const LogFileLines file = splitLogFile(readAll(logsFolder() + QLatin1Char('/') + names[i]));
        EXPECT_TRUE(file.lineEndsOk);
        ASSERT_GE(file.lines.size(), 4);
        EXPECT_EQ(file.lines[0], kRule + stamped.toString(Qt::TextDate) + kRule) << "the name's time, once more";
        EXPECT_EQ(file.lines[1], actionLogSystemLine());
        EXPECT_EQ(file.lines[2], kVersionLine);
        EXPECT_EQ(file.lines[3], QString());
        EXPECT_EQ(file.lines.mid(4), expectedBody(buffer)) << "every entry, in order, both times";
        EXPECT_FALSE(file.lines.contains(kOperationStartMarker));
        EXPECT_FALSE(file.lines.contains(kOperationEndMarker));
    }
    removeFiles(logsFolder(), names);
}

TEST(ActionLogFile, GlobalLogNameEndsWithTheTime)
{
    ensureApplication();
    const QString marker = uniqueSuffix("global");
    ActionLog::instance().append(marker);
    const QDateTime before = nowToTheMillisecond();
    ActionLog::instance().write();
    const QDateTime after = nowToTheMillisecond();

    const QStringList ours = globalLogFilesHolding(marker);
    ASSERT_EQ(ours.size(), 1);
    const QDateTime stamped = timeOfLogFileName(ours[0], QString());
    ASSERT_TRUE(stamped.isValid()) << ours[0].toStdString();
    EXPECT_LE(before, stamped);
    EXPECT_LE(stamped, after);
    removeFiles(logsFolder(), ours);
}

TEST(ActionLogFile, SameSuffixInTheSameMillisecondGivesOneFileHoldingOnlyTheLaterLog)
{
    ensureApplication();
    const QString suffix = uniqueSuffix("ms");
    ActionLog longer(suffix);
    ActionLog shorter(suffix);
    longer.append(QString(20000, QLatin1Char('x')));
    shorter.append("короткий");
    // Two writes in a row usually share their millisecond; retry when not.
    for (int attempt = 0; attempt < 200; ++attempt) {
        longer.write();
        shorter.write();
        const QStringList names = logFileNames(logsFolder(), suffix);
        if (names.size() == 1) {
            const LogFileLines file = splitLogFile(readAll(logsFolder() + QLatin1Char('/') + names[0]));
            EXPECT_TRUE(file.lineEndsOk);
            ASSERT_GE(file.lines.size(), 4);
            EXPECT_EQ(file.lines.mid(4), expectedBody(shorter.lines())) << "nothing of the earlier file may remain";
            removeFiles(logsFolder(), names);
            return;
        }
        removeFiles(logsFolder(), names);
    }
    GTEST_SKIP() << "the two writes never fell into the same millisecond";
}

TEST(ActionLogFile, LogExceptionEndsAndWritesTheTokenLogThenTheGlobalLog)
{
    ensureApplication();
    const QString suffix = uniqueSuffix("e");
    const QString globalMarker = uniqueSuffix("global");
    ActionLog::instance().append(globalMarker);
    ActionLog tokenLog(suffix);
    tokenLog.beginOperation();
    tokenLog.append("ФОРМАТИРОВАНИЕ");

    logException(Pkcs11Exception(0xA0, "C_Login"), tokenLog);

    const QStringList buffer = tokenLog.lines();
    ASSERT_EQ(buffer.size(), 4);
    EXPECT_TRUE(buffer[2].endsWith(QStringLiteral("] [Ошибка] C_Login failed: 0xa0")));
    EXPECT_EQ(buffer[3], QLatin1String(kOperationEndMarker));

    const QStringList tokenFiles = logFileNames(logsFolder(), suffix);
    ASSERT_EQ(tokenFiles.size(), 1);
    const LogFileLines tokenFile = splitLogFile(readAll(logsFolder() + QLatin1Char('/') + tokenFiles[0]));
    EXPECT_EQ(tokenFile.lines.mid(4), expectedBody(buffer));

    const QStringList globalFiles = globalLogFilesHolding(globalMarker);
    EXPECT_EQ(globalFiles.size(), 1) << "the global log is written as well";
    removeFiles(logsFolder(), tokenFiles + globalFiles);
}

// ---- Writing from a copy of this program in a folder the test controls ----

// Runs in the copy only (the parent sets VL_ACTION_LOG_PROBE); prints what happened.
TEST(ActionLogProbe, Run)
{
    const char *mode = std::getenv("VL_ACTION_LOG_PROBE");
    if (!mode)
        GTEST_SKIP() << "runs only as a probe";
    const std::string m = mode;
    if (m != "no-app")
        ensureApplication();

    ActionLog log(QStringLiteral("0123456789"));
    log.beginOperation();
    log.append("ЗАПИСЬ В ФАЙЛ");
    auto report = [&](const std::function<void()> &action) {
        const QStringList before = log.lines();
        try {
            action();
            std::cout << "RESULT:OK\n";
        } catch (const std::exception &e) {
            std::cout << "RESULT:ERROR:" << e.what() << "\n";
        }
        std::cout << (log.lines() == before ? "BUFFER:UNCHANGED\n" : "BUFFER:CHANGED\n");
    };

    if (m == "fsize" || m == "log-exception-fsize") {
        // The file may not grow past 1 KiB: the write fails part way.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        log.append(QString(4096, QLatin1Char('x')));
        ActionLog::instance().append("глобальный журнал");
    }
    if (m == "parallel") {
        // Several logs write their first files at once; the folder does not exist yet.
        std::vector<std::unique_ptr<ActionLog>> logs;
        for (int i = 0; i < 8; ++i)
            logs.push_back(std::make_unique<ActionLog>(QStringLiteral("p%1").arg(i)));
        std::atomic<int> ok{0};
        servicestest::runTogether(8, [&](int i) {
            try {
                logs[i]->write();
                ++ok;
            } catch (const std::exception &e) {
                std::cout << "PARALLEL-ERROR:" << e.what() << "\n";
            }
        });
        std::cout << "PARALLEL-OK:" << ok.load() << "\n";
        return;
    }
    if (m == "log-exception-fsize")
        report([&] { logException(std::runtime_error("сбой"), log); });
    else
        report([&] { log.write(); });
}

struct ProbeResult {
    int exitCode = -1;
    QString result;  // the text after "RESULT:"
    bool bufferUnchanged = false;
    QString out;
    QString err;
};

class ActionLogFileFailures : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApplication();
        dir_ = new QTemporaryDir(QCoreApplication::applicationDirPath() + QStringLiteral("/action-log-probe-XXXXXX"));
        ASSERT_TRUE(dir_->isValid());
        program_ = dir_->path() + QStringLiteral("/probe");
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program_));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { resetLogs(); }
    void TearDown() override { resetLogs(); }

    static QString folder() { return dir_->path() + QStringLiteral("/logs"); }

    static void resetLogs()
    {
        const QFileInfo info(folder());
        if (info.isSymLink() || info.isFile())
            QFile::remove(folder());
        else if (info.isDir())
            QDir(folder()).removeRecursively();
    }

    static ProbeResult probe(const std::string &mode, std::map<std::string, std::string> env = {},
                             std::vector<std::string> unsetEnv = {})
    {
        vltest::ProcessOptions options;
        options.env = std::move(env);
        options.env["VL_ACTION_LOG_PROBE"] = mode;
        options.unsetEnv = std::move(unsetEnv);
        const auto r = vltest::runProcess({program_.toStdString(), "--gtest_filter=ActionLogProbe.Run"}, options);
        ProbeResult p;
        p.exitCode = r.exitCode;
        p.out = QString::fromStdString(r.out);
        p.err = QString::fromStdString(r.err);
        for (const QString &line : p.out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("RESULT:")))
                p.result = line.mid(7);
            if (line == QStringLiteral("BUFFER:UNCHANGED"))
                p.bufferUnchanged = true;
        }
        return p;
    }

    static QStringList filesInLogs() { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    static QTemporaryDir *dir_;
    static QString program_;
};

QTemporaryDir *ActionLogFileFailures::dir_ = nullptr;
QString ActionLogFileFailures::program_;

TEST_F(ActionLogFileFailures, MissingFolderIsCreatedBesideTheProgram)
{
    const ProbeResult p = probe("write");
    ASSERT_EQ(p.exitCode, 0) << p.out.toStdString();
    EXPECT_EQ(p.result, QStringLiteral("OK"));
    const QStringList files = filesInLogs();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(timeOfLogFileName(files[0], QStringLiteral("0123456789")).isValid()) << files[0].toStdString();
}

TEST_F(ActionLogFileFailures, FolderOrFileThatCannotBeMadeGivesTheTextAndLeavesTheBuffer)
{
    struct Case {
        const char *what;
        std::function<void()> prepare;
        QString error;
    };
    const QString folderText = QStringLiteral("ERROR:Невозможно создать подпапку с журналами действий по пути:");
    const QString fileText = QStringLiteral("ERROR:Невозможно создать файл с журналом действий по пути:");
    const Case cases[] = {
        {"a file named logs stands in the way",
         [] { vltest::writeFile(folder().toStdString(), "not a folder"); }, folderText + folder()},
        {"the folder takes no files (it is a /proc directory)",
         [] { ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), folder())); }, fileText + folder()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resetLogs();
        c.prepare();
        const ProbeResult p = probe("write");
        ASSERT_EQ(p.exitCode, 0) << p.out.toStdString();
        EXPECT_EQ(p.result, c.error);
        EXPECT_TRUE(p.bufferUnchanged);
    }
    EXPECT_TRUE(QFileInfo(folder()).isSymLink()) << "nothing replaced what stood there";
}

TEST_F(ActionLogFileFailures, WithoutAnApplicationObjectNothingIsWrittenAtTheRoot)
{
    const ProbeResult p = probe("no-app");
    ASSERT_EQ(p.exitCode, 0) << p.out.toStdString();
    EXPECT_EQ(p.result, QStringLiteral("ERROR:Невозможно создать подпапку с журналами действий по пути:/logs"));
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(ActionLogFileFailures, FileThatCannotBeWrittenCompletelyIsAFailure)
{
    const ProbeResult p = probe("fsize");
    ASSERT_EQ(p.exitCode, 0) << p.out.toStdString();
    const QStringList files = filesInLogs();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(p.result, QStringLiteral("ERROR:Невозможно записать файл с журналом действий по пути:") + folder()
                            + QLatin1Char('/') + files[0]);
    EXPECT_TRUE(p.bufferUnchanged);
}

TEST_F(ActionLogFileFailures, LogExceptionStopsAtTheFirstFailedWrite)
{
    const ProbeResult p = probe("log-exception-fsize");
    ASSERT_EQ(p.exitCode, 0) << p.out.toStdString();
    EXPECT_TRUE(p.result.startsWith(QStringLiteral("ERROR:Невозможно записать файл"))) << p.result.toStdString();
    const QStringList files = filesInLogs();
    ASSERT_EQ(files.size(), 1) << "the global log must not be written after the token log failed";
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("_0123456789.log")));
}

TEST_F(ActionLogFileFailures, LogsWritingTheirFirstFilesAtOnceAllSucceed)
{
    // Each run is a new process, so every run's writes are the program's
    // first (the folder and Qt's cached program path are both made then).
    // A race there shows only now and then, hence several runs.
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        resetLogs();
        const ProbeResult p = probe("parallel");
        ASSERT_EQ(p.exitCode, 0) << p.out.toStdString() << p.err.toStdString();
        EXPECT_TRUE(p.out.contains(QStringLiteral("PARALLEL-OK:8"))) << p.out.toStdString();
        EXPECT_EQ(filesInLogs().size(), 8);
    }
}

TEST_F(ActionLogFileFailures, HeaderNamesTheSystemTheInterfaceLanguageAndTheBitness)
{
    struct Case {
        const char *locale;
        QString language;
    };
    const Case cases[] = {
        {"ru_RU.UTF-8", QStringLiteral("русский (Россия)")},
        {"C", QString()},  // no language named: the field stays empty
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        resetLogs();
        const ProbeResult p = probe("write", {{"LC_ALL", c.locale}}, {"LANGUAGE", "LC_MESSAGES", "LANG"});
        ASSERT_EQ(p.result, QStringLiteral("OK")) << p.out.toStdString();
        const QStringList files = filesInLogs();
        ASSERT_EQ(files.size(), 1);
        const LogFileLines file = splitLogFile(readAll(folder() + QLatin1Char('/') + files[0]));
        ASSERT_GE(file.lines.size(), 2);
        EXPECT_EQ(file.lines[1],
                  QSysInfo::prettyProductName() + QLatin1Char(' ') + c.language + QLatin1Char(' ') + kBitness + "-бита");
    }
}

}  // namespace
