/*
 * Runs rawPrint against a FileSpooler and compares what was printed, byte for byte, with the pages
 * as the codec encodes them. The fixture installs its spooler as the process-wide default, and
 * print() turns a PrintException into its text, so a test can check the outcome in one line. Table
 * tests put a new spooler in place for each case, so that its documents and call list start empty.
 */
#include "platform/spooler/file_spooler.h"
#include "services/exceptions.h"
#include "services/raw_print.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace spooler;

namespace {

const char kPrinter[] = "Envelopes";

std::string bytesOf(const QByteArray &bytes) { return bytes.toStdString(); }

// The braces pick the initializer-list constructor, so the result has three bytes even for 0
// steps, where the last one is a NUL.
std::string correction(char direction, unsigned char steps) { return std::string{'\x1b', direction, char(steps)}; }

// Puts a file spooler in place of CUPS for the test's life.
class RawPrintTest : public ::testing::Test {
protected:
    // The spooler member is already built when this body runs, and the destructor's body clears
    // the pointer before that member goes.
    RawPrintTest() { setDefaultSpooler(&spooler); }
    ~RawPrintTest() override { setDefaultSpooler(nullptr); }

    // The text of the PrintException rawPrint threw, or nothing.
    std::optional<std::string> print(QStringList pages, unsigned &counter, bool correctionEnabled = false,
                                     int perCorrection = 100, std::int16_t size = 10,
                                     const char *codecName = "IBM866", const QString &printer = kPrinter)
    {
        try {
            // rawPrint empties the list it is given, so pages comes by value and kPages stays
            // whole for the comparisons afterwards.
            rawPrint(printer, *QTextCodec::codecForName(codecName), pages, correctionEnabled, counter, perCorrection,
                     size);
        } catch (const PrintException &e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }

    FileSpooler spooler{{kPrinter}};
    QTextCodec &ibm866 = *QTextCodec::codecForName("IBM866");
};

// IBM866 gives each Cyrillic letter and the № sign one byte, so UTF-8 output would not match the
// expected pages.
const QStringList kPages = {QStringLiteral("КОНФИДЕНЦИАЛЬНО №1\n"), QStringLiteral("PIN:123456 №2\n"),
                            QStringLiteral("PUK:123456789012 №3\n")};

}  // namespace

TEST_F(RawPrintTest, ThreePagesAreOneRawDocumentOfThreePages)
{
    unsigned counter = 0;
    EXPECT_EQ(print(kPages, counter), std::nullopt);
    EXPECT_EQ(counter, 3u);
    const auto documents = spooler.documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].printer, kPrinter);
    EXPECT_EQ(documents[0].name, "Confidential Data");
    EXPECT_EQ(documents[0].datatype, "RAW");
    EXPECT_EQ(documents[0].access, PRINTER_ACCESS_USE);
    ASSERT_EQ(documents[0].pages.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(documents[0].page(i), bytesOf(ibm866.fromUnicode(kPages[i]))) << "page " << i;
    EXPECT_EQ(spooler.openPrinterCount(), 0u);
}

TEST_F(RawPrintTest, CorrectionPrefixAndCounter)
{
    struct Case {
        const char *what;
        bool enabled;
        unsigned counter;
        int perCorrection;
        // The sign picks the letter, J from zero up and j below, and the step byte is the
        // magnitude modulo 256: 300 gives 300 - 256 = 44, and -32768 gives 32768 = 128 * 256, so
        // 0.
        std::int16_t size;
        // Applies to the page text alone: in UTF-8 the value 200 would take two bytes, while the
        // prefix keeps it as one.
        const char *codec;
        std::vector<std::string> prefixes;  // per page
        unsigned counterAfter;
    };
    const std::string none;
    // A page whose count reaches perCorrection gets the prefix and sets the counter back to 0.
    // From 99 with a limit of 100, page 0 makes 100 and resets, and the other two leave 2. From
    // 98, page 0 makes 99, page 1 resets and page 2 leaves 1. The comparison is signed, so
    // 0x80000000 counts as below 100 and just grows by 3.
    const Case cases[] = {
        {"99 of 100, size 10", true, 99, 100, 10, "IBM866", {correction('J', 10), none, none}, 2},
        {"size -5", true, 99, 100, -5, "IBM866", {correction('j', 5), none, none}, 2},
        {"size 0", true, 99, 100, 0, "IBM866", {correction('J', 0), none, none}, 2},
        {"size 200", true, 99, 100, 200, "IBM866", {correction('J', 200), none, none}, 2},
        {"size -128", true, 99, 100, -128, "IBM866", {correction('j', 128), none, none}, 2},
        // IBM866 would turn these three into 7f, 1a and 1c.
        {"size 26", true, 99, 100, 26, "IBM866", {correction('J', 26), none, none}, 2},
        {"size 28", true, 99, 100, 28, "IBM866", {correction('J', 28), none, none}, 2},
        {"size 127", true, 99, 100, 127, "IBM866", {correction('J', 127), none, none}, 2},
        {"size -32768", true, 99, 100, -32768, "IBM866", {correction('j', 0), none, none}, 2},
        {"size 300, mod 256", true, 99, 100, 300, "IBM866", {correction('J', 44), none, none}, 2},
        {"UTF-8 keeps three bytes", true, 99, 100, 200, "UTF-8", {correction('J', 200), none, none}, 2},
        {"second page reaches it", true, 98, 100, 10, "IBM866", {none, correction('J', 10), none}, 1},
        {"correction off", false, 99, 100, 10, "IBM866", {none, none, none}, 102},
        {"0 per correction: every page", true, 5, 0, 7, "IBM866",
         {correction('J', 7), correction('J', 7), correction('J', 7)}, 0},
        {"counter past the limit", true, 250, 100, 10, "IBM866", {correction('J', 10), none, none}, 2},
        {"counter above INT_MAX reads negative", true, 0x80000000u, 100, 10, "IBM866", {none, none, none},
         0x80000003u},
    };
    for (const Case &c : cases) {
        FileSpooler fresh{{kPrinter}};
        setDefaultSpooler(&fresh);
        unsigned counter = c.counter;
        EXPECT_EQ(print(kPages, counter, c.enabled, c.perCorrection, c.size, c.codec), std::nullopt) << c.what;
        EXPECT_EQ(counter, c.counterAfter) << c.what;
        const auto documents = fresh.documents();
        ASSERT_EQ(documents.size(), 1u) << c.what;
        QTextCodec *codec = QTextCodec::codecForName(c.codec);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(documents[0].page(i), c.prefixes[i] + bytesOf(codec->fromUnicode(kPages[i])))
                << c.what << ", page " << i;
    }
    // The last fresh spooler is gone after the loop, so the default must not keep pointing at it.
    setDefaultSpooler(&spooler);
}

TEST_F(RawPrintTest, AnEmptyListPrintsAnEmptyDocument)
{
    unsigned counter = 7;
    EXPECT_EQ(print({}, counter), std::nullopt);
    EXPECT_EQ(counter, 7u);
    // A document is started and ended even when there is no page to put in it.
    EXPECT_EQ(spooler.calls(),
              (std::vector<std::string>{"OpenPrinterW", "StartDocPrinterW", "EndDocPrinter", "ClosePrinter"}));
    ASSERT_EQ(spooler.documents().size(), 1u);
    EXPECT_TRUE(spooler.documents()[0].data.empty());
}

TEST_F(RawPrintTest, AnUnknownPrinterPrintsNothing)
{
    unsigned counter = 0;
    EXPECT_EQ(print(kPages, counter, false, 100, 10, "IBM866", QStringLiteral("Конверты")),
              "OpenPrinterW failed: 1801");
    EXPECT_EQ(counter, 0u);
    // A failed open leaves no handle, so neither a document nor a close follows.
    EXPECT_EQ(spooler.calls(), std::vector<std::string>{"OpenPrinterW"});
    EXPECT_TRUE(spooler.documents().empty());
}

TEST_F(RawPrintTest, EachFailingCallIsReportedAndEverythingOpenIsEnded)
{
    struct Case {
        SpoolerCall call;
        unsigned passing;  // calls of that kind that go through first
        std::optional<std::string> text;
        std::vector<std::string> calls;
        // A page is counted before it is known to have printed: a failure on the second page
        // leaves 2, not 1.
        unsigned counterAfter;
        std::vector<std::string> printedPages;  // of the document, empty: none printed
    };
    const std::vector<std::string> page{"StartPagePrinter", "WritePrinter", "EndPagePrinter"};
    auto seq = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::vector<std::string> open{"OpenPrinterW", "StartDocPrinterW"};
    const std::vector<std::string> end{"EndDocPrinter", "ClosePrinter"};
    const std::string first = bytesOf(ibm866.fromUnicode(kPages[0]));
    // After a failed StartPagePrinter the page is still ended, though nothing is written. A failed
    // WritePrinter leaves a second page with no data. A failed StartDocPrinterW closes the printer
    // without ending a document. A failed EndDocPrinter loses the document although all three
    // pages went through, while a failed ClosePrinter raises no exception and leaves the document
    // complete.
    const Case cases[] = {
        {SpoolerCall::OpenPrinter, 0, "OpenPrinterW failed: 5", {"OpenPrinterW"}, 0, {}},
        {SpoolerCall::StartDoc, 0, "StartDocPrinterW failed: 5", {"OpenPrinterW", "StartDocPrinterW", "ClosePrinter"},
         0, {}},
        {SpoolerCall::StartPage, 1, "StartPagePrinter failed: 5",
         seq({open, page, {"StartPagePrinter", "EndPagePrinter"}, end}), 2, {first}},
        {SpoolerCall::WritePrinter, 1, "WritePrinter failed: 5", seq({open, page, page, end}), 2, {first, ""}},
        // The spooler still takes the page as ended with its document.
        {SpoolerCall::EndPage, 1, "EndPagePrinter failed: 5", seq({open, page, page, end}), 2,
         {first, bytesOf(ibm866.fromUnicode(kPages[1]))}},
        {SpoolerCall::EndDoc, 0, "EndDocPrinter failed: 5", seq({open, page, page, page, end}), 3, {}},
        {SpoolerCall::ClosePrinter, 0, std::nullopt, seq({open, page, page, page, end}), 3,
         {first, bytesOf(ibm866.fromUnicode(kPages[1])), bytesOf(ibm866.fromUnicode(kPages[2]))}},
    };
    for (const Case &c : cases) {
        FileSpooler fresh{{kPrinter}};
        setDefaultSpooler(&fresh);
        fresh.failCall(c.call, ERROR_ACCESS_DENIED, c.passing);
        unsigned counter = 0;
        const char *name = callName(c.call);
        EXPECT_EQ(print(kPages, counter), c.text) << name;
        EXPECT_EQ(fresh.calls(), c.calls) << name;
        EXPECT_EQ(counter, c.counterAfter) << name;
        const auto documents = fresh.documents();
        // Empty means that no document exists at all, unlike a list holding an empty string, which
        // is a page without data.
        if (c.printedPages.empty()) {
            EXPECT_TRUE(documents.empty()) << name;
        } else {
            ASSERT_EQ(documents.size(), 1u) << name;
            ASSERT_EQ(documents[0].pages.size(), c.printedPages.size()) << name;
            for (std::size_t i = 0; i < c.printedPages.size(); ++i)
                EXPECT_EQ(documents[0].page(i), c.printedPages[i]) << name << ", page " << i;
        }
        // The refused close is the very call that would have brought the count to 0.
        if (c.call != SpoolerCall::ClosePrinter) {
            EXPECT_EQ(fresh.openPrinterCount(), 0u) << name;
        }
    }
    setDefaultSpooler(&spooler);
}

TEST_F(RawPrintTest, PagesAreWipedPrintedOrNot)
{
    unsigned counter = 0;
    QStringList pages = {QStringLiteral("PIN:123456\n"), QStringLiteral("PUK:999999999999\n")};
    // Called directly, since print() hands over a copy and the caller's list would stay filled.
    rawPrint(kPrinter, ibm866, pages, false, counter, 100, 10);
    EXPECT_TRUE(pages.isEmpty());

    // Here the open fails before a page is sent, and the list must still end up empty.
    QStringList failing = {QStringLiteral("PIN:654321\n")};
    EXPECT_THROW(rawPrint("Nowhere", ibm866, failing, false, counter, 100, 10), PrintException);
    EXPECT_TRUE(failing.isEmpty());
}
