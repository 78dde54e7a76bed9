/*
 * Checks how an envelope template becomes text: envelopeTemplateText turns the raw bytes into a
 * string, and envelopePage puts a record, a number and dates counted from a given day in place of
 * the %...% fields.
 */
#include "workflows/envelope_pages.h"

#include "token/classes/user_token.h"

#include <gtest/gtest.h>

namespace {

PinPukRecord record(const char *pin, const char *puk)
{
    PinPukRecord r;
    r.pin = pin;
    r.puk = puk;
    r.label = "TLS0011259375";
    return r;
}

// %Pin% stands here twice, so replacing only its first occurrence would fail the test.
const QString kAllFields = QStringLiteral(
    "№%ProfileNum% PIN %Pin% PUK %Puk% токен %TokenSerial% с %ValidFrom% по %ValidUntil%; %Pin%\n");

TEST(EnvelopePage, FillsEveryFieldWhereverItStands)
{
    const QString page =
        envelopePage(kAllFields, 3, record("123456", "987654321098"), QDate(2024, 4, 3));
    EXPECT_EQ(page, QStringLiteral("№3 PIN 123456 PUK 987654321098 токен TLS0011259375 с 03.04.2024 по "
                                   "03.04.2027; 123456\n"));
}

TEST(EnvelopePage, ValidityEndsThirtySixMonthsLaterOnTheMonthsLastDayIfNeeded)
{
    const QString dates = QStringLiteral("%ValidFrom%-%ValidUntil%");
    // Only the first case moves the day: 36 months after 29.02.2024 is February 2027, which has 28
    // days.
    struct Case {
        QDate today;
        const char *expected;
    } cases[] = {
        {QDate(2024, 2, 29), "29.02.2024-28.02.2027"},
        {QDate(2024, 3, 15), "15.03.2024-15.03.2027"},
        {QDate(2023, 12, 31), "31.12.2023-31.12.2026"},
        {QDate(2025, 1, 1), "01.01.2025-01.01.2028"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(envelopePage(dates, 1, record("1", "2"), c.today), QString::fromUtf8(c.expected));
}

TEST(EnvelopePage, FieldsAreCaseSensitiveAndATemplateMayLeaveOneOut)
{
    // The fields in the wrong case stay in the page as plain text, and the PUK "2" appears
    // nowhere.
    const QString page = envelopePage(QStringLiteral("%pin% %Pin% %PUK%"), 1, record("111111", "2"), QDate(2024, 1, 1));
    EXPECT_EQ(page, QStringLiteral("%pin% 111111 %PUK%"));
}

TEST(EnvelopeTemplateText, StopsAtTheFirstZeroByte)
{
    QByteArray bytes("Конверт %Pin%\n");
    // The zero goes in as a single char, since a string literal would end at it.
    bytes.append('\0').append("мусор");
    EXPECT_EQ(envelopeTemplateText(bytes), QStringLiteral("Конверт %Pin%\n"));
    EXPECT_EQ(envelopeTemplateText(QByteArray("без нуля")), QStringLiteral("без нуля"));
}

}  // namespace
