#include "action_log_files.h"
#include "services/action_log.h"
#include "services/tests/gate.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace actionlogtest;
using servicestest::runTogether;

namespace {

constexpr int kThreads = 8;

// Entry text of thread k, line i: the payload length varies so that a torn
// or mixed entry cannot look whole.
QString entryText(int k, int i)
{
    return QStringLiteral("поток %1 строка %2 ").arg(k).arg(i) + QString(i % 37, QChar(0x0430 + k));
}

const QRegularExpression kEntry(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] (поток (\\d) строка (\\d+) .*)$"));

// Checks every entry against its thread's text and that each thread's lines
// keep their order; returns how many entries each thread has.
std::vector<int> checkEntries(const QStringList &entries)
{
    std::vector<int> next(kThreads, -1);
    std::vector<int> count(kThreads, 0);
    for (const QString &entry : entries) {
        if (isOperationMarker(entry))
            continue;
        const auto m = kEntry.match(entry);
        if (!m.hasMatch()) {
            ADD_FAILURE() << "torn entry: " << entry.toStdString();
            continue;
        }
        const int k = m.captured(2).toInt();
        const int i = m.captured(3).toInt();
        EXPECT_EQ(m.captured(1), entryText(k, i));
        EXPECT_GT(i, next[k]) << "thread " << k << " out of order";
        next[k] = i;
        ++count[k];
    }
    return count;
}

// First use of the global log in this process happens on several threads at once.
TEST(ActionLogConcurrency, GlobalLogIsCreatedOnceWhenFirstUsedFromManyThreads)
{
    std::vector<ActionLog *> seen(kThreads, nullptr);
    runTogether(kThreads, [&](int k) {
        seen[k] = &ActionLog::instance();
        seen[k]->append(entryText(k, 0));
    });
    for (ActionLog *log : seen)
        EXPECT_EQ(log, &ActionLog::instance());
    const std::vector<int> count = checkEntries(ActionLog::instance().lines());
    for (int k = 0; k < kThreads; ++k)
        EXPECT_EQ(count[k], 1) << "thread " << k;
}

TEST(ActionLogConcurrency, AppendsFromManyThreadsLoseNothingAndNeverInterleave)
{
    constexpr int kLines = 3000;
    ActionLog log(QStringLiteral("0123456789"));
    runTogether(kThreads, [&](int k) {
        for (int i = 0; i < kLines; ++i) {
            const QString text = entryText(k, i);
            switch (i % 3) {  // every overload
            case 0: log.append(text); break;
            case 1: log.append(text.toUtf8().constData()); break;
            default: log.append(text.toUtf8()); break;
            }
        }
    });
    const QStringList entries = log.lines();
    EXPECT_EQ(entries.size(), kThreads * kLines);
    const std::vector<int> count = checkEntries(entries);
    for (int k = 0; k < kThreads; ++k)
        EXPECT_EQ(count[k], kLines) << "thread " << k;
}

TEST(ActionLogConcurrency, TokenTasksLogToTheirOwnLogsAndTheGlobalOneAtOnce)
{
    // As during an initialisation: every token task has its log, all share the global one.
    constexpr int kLines = 1000;
    const QString globalTag = QStringLiteral("строка");
    const int globalBefore = ActionLog::instance().lines().size();
    std::vector<std::unique_ptr<ActionLog>> tokenLogs;
    for (int k = 0; k < kThreads; ++k)
        tokenLogs.push_back(std::make_unique<ActionLog>(QStringLiteral("000000000%1").arg(k)));

    runTogether(kThreads, [&](int k) {
        ActionLog &own = *tokenLogs[k];
        own.beginOperation();
        for (int i = 0; i < kLines; ++i) {
            own.append(entryText(k, i));
            if (i % 10 == 0)
                ActionLog::instance().append(entryText(k, i));
        }
        own.endOperation();
    });

    for (int k = 0; k < kThreads; ++k) {
        const QStringList entries = tokenLogs[k]->lines();
        EXPECT_EQ(entries.size(), kLines + 2);
        EXPECT_EQ(checkEntries(entries)[k], kLines);
    }
    const QStringList global = ActionLog::instance().lines().mid(globalBefore);
    EXPECT_EQ(global.size(), kThreads * kLines / 10);
    checkEntries(global);
}

TEST(ActionLogConcurrency, FilesWrittenWhileOthersLogAreWholeSnapshots)
{
    ensureApplication();
    const QString suffix = uniqueSuffix("c");
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/logs");
    ActionLog log(suffix);
    constexpr int kAppenders = kThreads - 1;
    constexpr int kLines = 1500;
    std::atomic<int> appendersDone{0};
    std::atomic<int> writes{0};

    runTogether(kThreads, [&](int k) {
        if (k == kAppenders) {  // the writer
            do {
                log.write();
                ++writes;
                QThread::msleep(2);  // a new file name each time
            } while (appendersDone.load() < kAppenders);
            return;
        }
        for (int i = 0; i < kLines; ++i) {
            if (k == 0 && i % 50 == 0)
                log.beginOperation();
            log.append(entryText(k, i));
            if (k == 0 && i % 50 == 49)
                log.endOperation();
        }
        ++appendersDone;
    });

    const QStringList names = logFileNames(folder, suffix);
    EXPECT_GE(names.size(), 1);
    EXPECT_LE(names.size(), writes.load());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const LogFileLines file = splitLogFile(readAll(folder + QLatin1Char('/') + name));
        EXPECT_TRUE(file.lineEndsOk);
        ASSERT_GE(file.lines.size(), 4);
        EXPECT_EQ(file.lines[3], QString());
        const QStringList body = file.lines.mid(4);
        EXPECT_FALSE(body.contains(QLatin1String(kOperationStartMarker)));
        EXPECT_FALSE(body.contains(QLatin1String(kOperationEndMarker)));
        checkEntries(body);
        QFile::remove(folder + QLatin1Char('/') + name);
    }
    checkEntries(log.lines());
}

}  // namespace
