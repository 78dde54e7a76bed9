/*
 * Reads signed list files in several encodings and compares the rows, or the text of the failure,
 * with what is expected. Most tests go from a fixture path through readList, which flattens the
 * rows into strings, while the last one passes bytes directly. Failures are compared as text whose
 * prefix tells an OpenSslException from any other exception, so a test also shows which stage gave
 * up: the message container or the list inside it.
 */
#include "files/business_system_list_file.h"
#include "files/tests/failure_text.h"
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/temp_dir.h"
#include "token/exceptions.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vltest::BsListForm;

const BsListForm kReadableForms[] = {BsListForm::Pem, BsListForm::PemLf, BsListForm::Der, BsListForm::BareBase64};

// The thumbprint is the fifth string, so an expected row ending in "" also checks that reading
// leaves it empty. Exceptions pass through, which lets failureOf wrap a call.
std::vector<QStringList> readList(const QString &path)
{
    std::vector<BusinessSystem> rows;
    appendBusinessSystemListFile(path, rows);
    std::vector<QStringList> fields;
    for (const BusinessSystem &row : rows)
        fields.push_back({row.name, row.internetAddress, row.tlsServer, row.clientType, row.thumbprint});
    return fields;
}

std::string failureOf(const std::function<void()> &body)
{
    return filestest::failureText<OpenSslException>("OpenSslException", body);
}

TEST(BusinessSystemListFile, EveryFormGivesTheSameRows)
{
    const QByteArray der = vltest::bsListFile("two_rows", BsListForm::Der);
    // Text-mode reading would drop these bytes and break the message.
    ASSERT_TRUE(der.contains('\r'));
    ASSERT_TRUE(vltest::bsListFile("two_rows", BsListForm::Pem).contains("\r\n"));

    const std::vector<QStringList> twoRows = {{"A", "addr", "srv", "1", ""},
                                              {QString::fromUtf8("Б"), "b", "c", "2", ""}};
    const std::vector<QStringList> cyrillic = {
        {QString::fromUtf8("Система «Ёлка» №1"), QString::fromUtf8("ёлка.рф"), QString::fromUtf8("tls.ёлка.рф:443"),
         "2", ""},
        {QString::fromUtf8("Касса — тонкий клиент"), QString::fromUtf8("касса.рф"), QString::fromUtf8("сервер"), "1",
         ""}};
    // Both lists must give identical rows in each form, so one expected value per list serves the
    // whole loop.
    for (const BsListForm form : kReadableForms) {
        SCOPED_TRACE(static_cast<int>(form));
        EXPECT_EQ(readList(vltest::bsListPath("two_rows", form)), twoRows);
        EXPECT_EQ(readList(vltest::bsListPath("cyrillic", form)), cyrillic);
    }
}

TEST(BusinessSystemListFile, ReadsTheListsEdgeCases)
{
    struct Case {
        const char *list;
        std::vector<QStringList> rows;
    };
    // Expected rows follow from three rules: the first line is skipped whatever it holds, an empty
    // line gives no row, and a field is neither trimmed nor required to have a value. So a field
    // of one space stays a space, and "X;;Z;1" keeps its empty address.
    const Case cases[] = {
        {"extra_parts", {{"X", "Y", "Z", "1", ""}}},
        {"empty_field", {{"X", "", "Z", "1", ""}}},
        {"space_fields", {{" ", " ", " ", " ", ""}}},
        {"blank_lines", {{"A", "addr", "srv", "1", ""}}},
        {"no_final_line_end", {{"A", "addr", "srv", "1", ""}}},
        {"header_only", {}},
        {"empty", {}},
        {"lf_only", {}},                                          // one line only: the skipped first one
        {"no_header", {{QString::fromUtf8("Б"), "b", "c", "2", ""}}},  // the first system is lost
    };
    for (const Case &c : cases) {
        for (const BsListForm form : {BsListForm::Pem, BsListForm::Der}) {
            EXPECT_EQ(readList(vltest::bsListPath(c.list, form)), c.rows) << c.list << " " << static_cast<int>(form);
        }
    }
}

TEST(BusinessSystemListFile, ShortLineFailsAndKeepsTheRowsBeforeIt)
{
    // The prefix is "other" because the container was read without trouble and the line parser
    // raised the error.
    const std::string shortLine =
        "other: Не удалось разобрать формат файла конфигурации: количество частей в строке меньше 4";
    EXPECT_EQ(failureOf([] { readList(vltest::bsListPath("three_parts", BsListForm::Der)); }), shortLine);

    // The vector lives outside the lambda, so the rows appended before the exception can still be
    // counted; readList would lose its own vector on the way out.
    std::vector<BusinessSystem> rows;
    EXPECT_EQ(failureOf([&] { appendBusinessSystemListFile(vltest::bsListPath("bad_third_line", BsListForm::Pem), rows); }),
              shortLine);
    EXPECT_EQ(rows.size(), 2u);
}

TEST(BusinessSystemListFile, UnreadableOrEmptyFilesAreNamedInTheError)
{
    // A missing file and a folder both count as unreadable, while a file of zero bytes can be read
    // and gets a message of its own. Each message ends with the path, so the full text is
    // compared.
    vltest::TempDir dir;
    const QString missing = QString::fromStdString(dir.file("нет.p7s"));
    const QString empty = QString::fromStdString(dir.file("empty.p7s"));
    vltest::writeFile(empty.toStdString(), "");
    const QString folder = QString::fromStdString(dir.path());

    const std::string unreadable = "other: Не удалось прочитать файл конфигурации бизнес-систем: ";
    EXPECT_EQ(failureOf([&] { readList(missing); }), unreadable + missing.toStdString());
    EXPECT_EQ(failureOf([&] { readList(folder); }), unreadable + folder.toStdString());
    EXPECT_EQ(failureOf([&] { readList(empty); }), "other: Файл конфигурации пуст: " + empty.toStdString());
}

TEST(BusinessSystemListFile, MessagesWithoutContentOrNotCmsFail)
{
    const auto readBytes = [](const QByteArray &bytes) {
        return failureOf([&] {
            std::vector<BusinessSystem> rows;
            appendBusinessSystemListFileBytes(bytes, rows);
        });
    };
    // A detached message parses as CMS but carries no content, so the failure comes one step later
    // than for the junk below.
    const std::string detached = readBytes(vltest::bsListFile("two_rows", BsListForm::DetachedPem));
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever
    // follows the prefix is left open.
    EXPECT_EQ(detached.rfind("OpenSslException: CMS_get0_content failed", 0), 0u) << detached;
    const QByteArray der = vltest::bsListFile("two_rows", BsListForm::Der);
    // Four ways of not being CMS: plain text, a message cut in half, a DER header 30 01 that
    // announces one byte of content which is not there, and the bare list text without a
    // container.
    for (const QByteArray &junk : {QByteArray("not a list file"), der.left(der.size() / 2), QByteArray("0\x01", 2),
                                   vltest::bsListContent("two_rows")}) {
        const std::string failure = readBytes(junk);
        EXPECT_EQ(failure.rfind("OpenSslException: d2i_CMS_bio failed", 0), 0u) << failure;
    }
}

}  // namespace
