/*
 * Checks the action log held in memory: the stamp on its entries, their order, and the markers
 * that bracket operations. textsOf takes the stamps off so that whole buffers can be compared with
 * plain lists. Dropping the oldest operation is checked first on bare lists, then through
 * beginOperation on a log.
 */
#include "services/action_log.h"

#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

namespace {

const QString S = QLatin1String(kOperationStartMarker);
const QString E = QLatin1String(kOperationEndMarker);
// Groups 1 to 4 are hours, minutes, seconds and milliseconds, group 5 the text. Without the dot
// option an entry holding line breaks would not match.
const QRegularExpression kStampedLine(QStringLiteral("^\\[(\\d\\d):(\\d\\d):(\\d\\d):(\\d\\d\\d)\\] (.*)$"),
                                      QRegularExpression::DotMatchesEverythingOption);

// The buffer with the time stamps taken off (markers carry none).
QStringList textsOf(const ActionLog &log)
{
    QStringList texts;
    for (const QString &line : log.lines()) {
        if (isOperationMarker(line)) {
            texts << line;
            continue;
        }
        const auto match = kStampedLine.match(line);
        // ASSERT_TRUE can't stand in a function that returns a value. An unmatched line adds an
        // empty text, so later entries keep their places.
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        texts << match.captured(5);
    }
    return texts;
}

TEST(ActionLogLines, EachAppendIsOneStampedEntryInOrder)
{
    ActionLog log;
    const QByteArray utf8("байты");
    ActionLog &chained = log.append(QStringLiteral("строка")).append("литерал [Ошибка]").append(utf8);
    EXPECT_EQ(&chained, &log);
    // Line breaks don't split an entry, and an empty text still makes one.
    log.append("первая\nвторая\r\nтретья");
    log.append("");

    EXPECT_EQ(textsOf(log), (QStringList{QStringLiteral("строка"), QStringLiteral("литерал [Ошибка]"),
                                         QStringLiteral("байты"), QStringLiteral("первая\nвторая\r\nтретья"),
                                         QString()}));
}

TEST(ActionLogLines, StampIsTheCurrentLocalTimeToTheMillisecond)
{
    const QString stamp = ActionLog::timestamp();
    // Two brackets, twelve characters of hh:mm:ss:zzz and one space make 15.
    ASSERT_EQ(stamp.size(), 15);
    EXPECT_TRUE(kStampedLine.match(stamp).hasMatch()) << stamp.toStdString();
    EXPECT_TRUE(stamp.endsWith(QStringLiteral("] ")));

    for (int attempt = 0; attempt < 3; ++attempt) {
        ActionLog log;
        const QTime before = QTime::currentTime();
        log.append("x");
        const QTime after = QTime::currentTime();
        // QTime carries no date, so across midnight the two bounds would be reversed.
        if (after < before)
            continue;  // passed midnight; try again
        const auto m = kStampedLine.match(log.lines().value(0));
        ASSERT_TRUE(m.hasMatch());
        const QTime stamped(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        EXPECT_LE(before, stamped);
        EXPECT_LE(stamped, after);
        return;
    }
    FAIL() << "clock kept passing midnight";
}

TEST(OperationMarkers, BeginningDropsTheOldestCompleteOperation)
{
    struct Case {
        QStringList before;
        QStringList after;  // after dropping, before the new start marker
    };
    // The block runs from the first S to the first E. In a, S, b, E, S, c, entries 1 to 3 go,
    // leaving a, S, c. In E, S, b, E the first E lies before the first S, so even the later
    // finished block stays.
    const Case cases[] = {
        {{}, {}},
        {{"a", "b"}, {"a", "b"}},
        {{"a", S, "b", E, S, "c"}, {"a", S, "c"}},
        {{E, S, "b"}, {E, S, "b"}},             // end before the first start: nothing removed
        {{E, S, "b", E}, {E, S, "b", E}},
        {{S, "b", S, "c", E}, {}},              // an unended operation goes with the next end
        {{S, "b", E}, {}},
        {{"a", S, "b", E, S, "c", E}, {"a", S, "c", E}},  // only the oldest block
        {{S, "b"}, {S, "b"}},
    };
    for (const Case &c : cases) {
        QStringList entries = c.before;
        dropOldestOperation(entries);
        EXPECT_EQ(entries, c.after) << c.before.join(QLatin1Char('|')).toStdString();
    }
}

TEST(OperationMarkers, LogBracketsOperationsAndKeepsOnlyTheLatestFinishedOnes)
{
    ActionLog log;
    log.beginOperation();
    EXPECT_EQ(log.lines(), QStringList{S}) << "an empty log gets just the start marker";

    log.append("ИНИЦИАЛИЗАЦИЯ").append("OK");
    log.endOperation();
    log.beginOperation();
    log.append("ВТОРАЯ");
    // The second beginOperation dropped the finished first block before adding its own marker.
    EXPECT_EQ(textsOf(log), (QStringList{S, "ВТОРАЯ"}));

    ActionLog withPreamble;
    withPreamble.append("до операций");
    withPreamble.beginOperation();
    withPreamble.append("первая");
    withPreamble.endOperation();
    withPreamble.beginOperation();
    withPreamble.append("вторая");
    withPreamble.endOperation();
    // Text from before the first start marker belongs to no operation and survives the drop.
    EXPECT_EQ(textsOf(withPreamble), (QStringList{"до операций", S, "вторая", E}));
}

TEST(ActionLogInstance, GlobalLogIsOneObjectWithoutSuffix)
{
    ActionLog &global = ActionLog::instance();
    EXPECT_EQ(&global, &ActionLog::instance());
    EXPECT_TRUE(global.suffix().isEmpty());
    EXPECT_EQ(ActionLog(QStringLiteral("0123456789")).suffix(), QStringLiteral("0123456789"));
}

}  // namespace
