/*
 * Checks the list text itself, with no file or signed message around it: writing rows as
 * Windows-1251 bytes, splitting bytes into rows, parsing one line, thumbprints and the test for
 * filled fields. Small helpers build rows from UTF-8 literals, flatten them for comparison and
 * turn an exception into its text. Writer and reader are each compared with fixture data and then
 * with each other, so an error they share would still show against the fixtures.
 */
#include "files/business_system_list.h"
#include "testing/bs_list/bs_list_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The thumbprint stays empty, as it does in a row that has just been parsed.
BusinessSystem system(const char *name, const char *address, const char *server, const char *clientType)
{
    return {QString::fromUtf8(name), QString::fromUtf8(address), QString::fromUtf8(server),
            QString::fromUtf8(clientType), QString()};
}

std::vector<BusinessSystem> twoRows()
{
    return {system("A", "addr", "srv", "1"), system("Б", "b", "c", "2")};
}

std::vector<BusinessSystem> cyrillicRows()
{
    return {system("Система «Ёлка» №1", "ёлка.рф", "tls.ёлка.рф:443", "2"),
            system("Касса — тонкий клиент", "касса.рф", "сервер", "1")};
}

// Catches std::runtime_error and what derives from it; an exception of another type leaves the
// helper and fails the test.
std::string errorOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "no exception";
}

std::vector<QStringList> fieldsOf(const std::vector<BusinessSystem> &rows)
{
    std::vector<QStringList> fields;
    for (const BusinessSystem &row : rows)
        fields.push_back({row.name, row.internetAddress, row.tlsServer, row.clientType, row.thumbprint});
    return fields;
}

TEST(BusinessSystemListText, MatchesPythonsCp1251Bytes)
{
    EXPECT_EQ(businessSystemListText(twoRows()), vltest::bsListContent("two_rows"));
    EXPECT_EQ(businessSystemListText(cyrillicRows()), vltest::bsListContent("cyrillic"));
    // An empty list gives no bytes at all, not even the header line. One row of empty fields gives
    // the header and four ';', because a separator follows each field, the last one included.
    EXPECT_EQ(businessSystemListText({}), QByteArray());
    EXPECT_EQ(businessSystemListText({system("", "", "", "")}), QByteArray("ICMSC\r\n;;;;\r\n"));
}

TEST(BusinessSystemListText, RefusesRowsThatWouldNotReadBackAsWritten)
{
    // The first five values hold a field separator or a line-end character; the last three have no
    // Windows-1251 byte.
    const char *const bad[] = {";", "\r", "\n", "a;b", "line\r\nbreak", "✓", "😀", "\xef\xbf\xbd" /* U+FFFD */};
    for (const char *value : bad) {
        for (int field = 0; field < 4; ++field) {
            // Rows are built afresh for each of the 8 x 4 combinations, so just one field is bad
            // at a time. The bad row has index 1 and the message says 2: rows are counted from
            // one, without the header line.
            std::vector<BusinessSystem> rows = {system("A", "a", "t", "1"), system("B", "b", "t", "1"),
                                                system("C", "c", "t", "1")};
            // These pointers hold as long as the vector is not resized.
            QString *fields[] = {&rows[1].name, &rows[1].internetAddress, &rows[1].tlsServer, &rows[1].clientType};
            *fields[field] += QString::fromUtf8(value);
            EXPECT_EQ(errorOf([&] { businessSystemListText(rows); }),
                      "Недопустимый символ в строке 2 списка бизнес-систем")
                << "value " << value << " in field " << field;
        }
    }
    // Everything Windows-1251 can hold is written, spaces and empty values included.
    const QByteArray text = businessSystemListText({system(" №«»—€ ", "", "\t", "Ёё")});
    // Each character takes one byte: № is B9, € is 88 and Ёё are A8 B8. The empty address shows as
    // two ';' in a row, and the outer spaces and the tab are kept.
    EXPECT_EQ(text, QByteArray("ICMSC\r\n \xb9\xab\xbb\x97\x88 ;;\t;\xa8\xb8;\r\n"));
}

TEST(BusinessSystemListText, ReadsBackWhatItWrites)
{
    // The thumbprint is compared too, and is empty on both sides because the text does not carry
    // it.
    for (const auto &rows : {twoRows(), cyrillicRows()}) {
        std::vector<BusinessSystem> read;
        appendBusinessSystemListText(businessSystemListText(rows), read);
        EXPECT_EQ(fieldsOf(read), fieldsOf(rows));
    }
}

TEST(BusinessSystemLine, TakesTheFirstFourPartsAsTheyStand)
{
    struct Case {
        const char *line;
        QStringList fields;
    };
    // A line needs four parts, not four separators: "A;B;C;D" has three ';' and is enough, and
    // ";;;" gives four empty parts. Anything after the fourth part is dropped.
    const Case cases[] = {
        {"A;addr;srv;1;", {"A", "addr", "srv", "1"}},
        {"X;Y;Z;1;extra;more", {"X", "Y", "Z", "1"}},
        {"X;;Z;1;", {"X", "", "Z", "1"}},
        {"A;B;C;D", {"A", "B", "C", "D"}},
        {" a ; b ;c ;1 ;", {" a ", " b ", "c ", "1 "}},
        {";;;", {"", "", "", ""}},
    };
    for (const Case &c : cases) {
        const BusinessSystem parsed = parseBusinessSystemLine(QString::fromUtf8(c.line));
        EXPECT_EQ(QStringList({parsed.name, parsed.internetAddress, parsed.tlsServer, parsed.clientType}), c.fields)
            << c.line;
        EXPECT_TRUE(parsed.thumbprint.isEmpty());
    }
    // ";;" splits into three parts and an empty line into one, so both fall short of four.
    for (const char *line : {"X;Y;Z", "", "A", ";;"}) {
        EXPECT_EQ(errorOf([&] { parseBusinessSystemLine(QString::fromUtf8(line)); }),
                  "Не удалось разобрать формат файла конфигурации: количество частей в строке меньше 4")
            << line;
    }
}

TEST(BusinessSystemListText, LinesAreSplitOnCrLfAndTheFirstIsSkipped)
{
    struct Case {
        const char *list;
        size_t rows;
    };
    // Without a single CR LF, all of lf_only is one line, which is the skipped first one, hence 0
    // rows.
    const Case cases[] = {
        {"two_rows", 2}, {"lf_only", 0}, {"header_only", 0}, {"blank_lines", 1},
        {"no_final_line_end", 1}, {"no_header", 1},
    };
    for (const Case &c : cases) {
        std::vector<BusinessSystem> rows;
        appendBusinessSystemListText(vltest::bsListContent(c.list), rows);
        EXPECT_EQ(rows.size(), c.rows) << c.list;
    }
    std::vector<BusinessSystem> rows;
    appendBusinessSystemListText(vltest::bsListContent("no_header"), rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, QString::fromUtf8("Б"));
    // Empty input adds nothing and also leaves the rows already in the vector alone.
    appendBusinessSystemListText(QByteArray(), rows);
    EXPECT_EQ(rows.size(), 1u);
}

TEST(BusinessSystemListText, RowsBeforeABadLineStay)
{
    // Starts with one row to show that reading appends: 1 kept row plus the 2 good lines before
    // the bad one make 3.
    std::vector<BusinessSystem> rows = {system("kept", "k", "k", "1")};
    EXPECT_EQ(errorOf([&] { appendBusinessSystemListText(vltest::bsListContent("bad_third_line"), rows); }),
              "Не удалось разобрать формат файла конфигурации: количество частей в строке меньше 4");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "kept");
    EXPECT_EQ(rows[2].name, QString::fromUtf8("Б"));
}

TEST(BusinessSystemThumbprint, IsHashlibsSha256OfNameClientTypeAddressServer)
{
    // All four values differ, so hashing them in another order would change the digest.
    EXPECT_EQ(system("A", "a", "t", "1").computeThumbprint(),
              "d6b8068909ad533c78bd7df8e02abf2e3a975214992709e8450c8b21afd311f1");
    // Reading leaves the thumbprint field empty, so each digest is computed here from the parsed
    // fields.
    for (const char *list : {"two_rows", "cyrillic", "space_fields", "extra_parts"}) {
        std::vector<BusinessSystem> rows;
        appendBusinessSystemListText(vltest::bsListContent(list), rows);
        QStringList prints;
        for (const BusinessSystem &row : rows)
            prints << row.computeThumbprint();
        EXPECT_EQ(prints, vltest::bsListThumbprints(list)) << list;
    }
}

TEST(BusinessSystem, HasAllFieldsWhenNoneIsEmpty)
{
    EXPECT_TRUE(system("A", "a", "t", "1").hasAllFields());
    // A space counts as a value; only an empty string makes a field missing.
    EXPECT_TRUE(system(" ", " ", " ", " ").hasAllFields());
    EXPECT_FALSE(system("", "a", "t", "1").hasAllFields());
    EXPECT_FALSE(system("A", "", "t", "1").hasAllFields());
    EXPECT_FALSE(system("A", "a", "", "1").hasAllFields());
    EXPECT_FALSE(system("A", "a", "t", "").hasAllFields());
}

}  // namespace
