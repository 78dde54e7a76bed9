/*
 * Checks the file spooler, which keeps finished documents in memory for a test to inspect and,
 * when given a folder, also writes them there as files. The tests make the print calls on it and
 * then read back its documents, its call log or the last error. Most open the printer through a
 * small scope helper, whose end closes the handle; where a test checks what closing does, an inner
 * block ends the helper first. The rest cover refused arguments, wrong call order and injected
 * failures.
 */
#include "platform/spooler/file_spooler.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace spooler;

namespace {

const DOC_INFO_1W kRawDoc{u"Confidential Data", nullptr, u"RAW"};

// Opens a printer for the length of a scope. It keeps only a reference, so the spooler must be
// declared before it and outlive it.
struct OpenPrinter {
    explicit OpenPrinter(PrintSpooler &spooler, const WCHAR *name = u"Envelopes") : spooler(spooler) {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
        opened = spooler.OpenPrinterW(name, &handle, &defaults);
    }
    ~OpenPrinter() {
        // A failed open leaves nothing to close, and closing a null handle would replace the
        // thread's last error.
        if (opened) spooler.ClosePrinter(handle);
    }
    // True only when the call succeeds and reports all bytes taken.
    bool write(const std::string &bytes) {
        DWORD written = 0;
        return spooler.WritePrinter(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written) &&
               written == bytes.size();
    }
    PrintSpooler &spooler;
    HANDLE handle = nullptr;
    // Tests check this themselves, since a constructor cannot return the result of the open.
    bool opened = false;
};

}  // namespace

TEST(FileSpooler, KeepsADocumentWithItsNameTypeAndPageBoundaries) {
    vltest::TempDir dir;
    FileSpooler spooler({"Envelopes"}, dir.path());
    {
        // The block closes the printer before the documents and the count of open printers are
        // read.
        OpenPrinter printer(spooler);
        ASSERT_TRUE(printer.opened);
        const DWORD job = spooler.StartDocPrinterW(printer.handle, 1, &kRawDoc);
        ASSERT_NE(job, 0u);
        // Written outside any page: these 7 bytes belong to the document's data but to none of its
        // pages.
        ASSERT_TRUE(printer.write("before "));
        // The empty page must still count as one. In the 15 bytes of data the pages cover 7 to 10,
        // 10 to 10 and 10 to 15, each end exclusive.
        for (const char *page : {"one", "", "three"}) {
            ASSERT_TRUE(spooler.StartPagePrinter(printer.handle));
            ASSERT_TRUE(printer.write(page));
            ASSERT_TRUE(spooler.EndPagePrinter(printer.handle));
        }
        ASSERT_TRUE(spooler.EndDocPrinter(printer.handle));
    }
    auto documents = spooler.documents();
    ASSERT_EQ(documents.size(), 1u);
    const auto &document = documents[0];
    EXPECT_EQ(document.printer, "Envelopes");
    EXPECT_EQ(document.name, "Confidential Data");
    EXPECT_EQ(document.datatype, "RAW");
    EXPECT_EQ(document.access, PRINTER_ACCESS_USE);
    EXPECT_EQ(document.data, "before onethree");
    ASSERT_EQ(document.pages.size(), 3u);
    EXPECT_EQ(document.page(0), "one");
    EXPECT_EQ(document.page(1), "");
    EXPECT_EQ(document.page(2), "three");
    // The file is named after the job id and holds the same bytes as the document in memory, with
    // no page marks.
    EXPECT_EQ(vltest::readFile(dir.file("document-" + std::to_string(document.jobId) + ".prn")), document.data);
    EXPECT_EQ(spooler.openPrinterCount(), 0u);
}

TEST(FileSpooler, ConvertsWideNamesToUtf8) {
    FileSpooler spooler({"Конверты"});
    OpenPrinter printer(spooler, u"Конверты");
    ASSERT_TRUE(printer.opened);
    // The lock character lies outside the 16-bit range, so it takes two UTF-16 units that must
    // join into one four-byte UTF-8 sequence.
    const DOC_INFO_1W doc{u"Пин \U0001F512", nullptr, nullptr};  // no data type: raw
    ASSERT_NE(spooler.StartDocPrinterW(printer.handle, 1, &doc), 0u);
    ASSERT_TRUE(spooler.EndDocPrinter(printer.handle));
    ASSERT_EQ(spooler.documents().size(), 1u);
    EXPECT_EQ(spooler.documents()[0].name, "Пин \U0001F512");
}

// A test of the printing code sees what it asked for, not what the spooler
// made of it: no data type and no defaults stay none.
TEST(FileSpooler, KeepsTheDataTypeAndAccessAsGiven) {
    FileSpooler spooler({"Envelopes"});
    HANDLE handle = nullptr;
    // Null defaults are allowed and show up below as access 0.
    ASSERT_TRUE(spooler.OpenPrinterW(u"Envelopes", &handle, nullptr));
    const DOC_INFO_1W doc{u"x", nullptr, nullptr};
    ASSERT_NE(spooler.StartDocPrinterW(handle, 1, &doc), 0u);
    ASSERT_TRUE(spooler.EndDocPrinter(handle));
    // Reuses the handle: once a document has ended, the same open printer takes another. The raw
    // type is accepted in lower case and kept in that spelling.
    const DOC_INFO_1W lowerCase{u"y", nullptr, u"raw"};
    ASSERT_NE(spooler.StartDocPrinterW(handle, 1, &lowerCase), 0u);
    ASSERT_TRUE(spooler.EndDocPrinter(handle));
    ASSERT_TRUE(spooler.ClosePrinter(handle));
    const auto documents = spooler.documents();
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].datatype, "");
    EXPECT_EQ(documents[0].access, 0u);
    EXPECT_EQ(documents[1].datatype, "raw");
}

TEST(FileSpooler, RefusesWhatTheSpoolerWould) {
    FileSpooler spooler({"Envelopes"});
    HANDLE handle = nullptr;
    EXPECT_FALSE(spooler.OpenPrinterW(u"Elsewhere", &handle, nullptr));
    EXPECT_EQ(spooler.GetLastError(), ERROR_INVALID_PRINTER_NAME);
    EXPECT_EQ(handle, nullptr);
    // An empty name gets the same error as an unknown one; it does not select some default
    // printer.
    EXPECT_FALSE(spooler.OpenPrinterW(u"", &handle, nullptr));
    EXPECT_EQ(spooler.GetLastError(), ERROR_INVALID_PRINTER_NAME);

    OpenPrinter printer(spooler);
    ASSERT_TRUE(printer.opened);
    // One refused call and the error it must leave. The call returns true for success, so those
    // that start a document compare the job id with 0.
    struct Case {
        const char *what;
        std::function<bool()> call;
        DWORD error;
    };
    const DOC_INFO_1W toFile{u"x", u"/tmp/out.prn", u"RAW"};
    const DOC_INFO_1W text{u"x", nullptr, u"TEXT"};
    // All cases share one open printer with no document started. Since each must fail, none
    // changes that state and their order does not matter. The unknown handle is the address of the
    // spooler itself, non-null but never handed out by an open.
    const std::vector<Case> cases = {
        {"page before a document", [&] { return spooler.StartPagePrinter(printer.handle); }, ERROR_SPL_NO_STARTDOC},
        {"write before a document", [&] { return printer.write("x"); }, ERROR_SPL_NO_STARTDOC},
        {"end before a document", [&] { return spooler.EndDocPrinter(printer.handle); }, ERROR_SPL_NO_STARTDOC},
        {"level 2", [&] { return spooler.StartDocPrinterW(printer.handle, 2, &kRawDoc) != 0; }, ERROR_INVALID_LEVEL},
        {"no document information", [&] { return spooler.StartDocPrinterW(printer.handle, 1, nullptr) != 0; },
         ERROR_INVALID_PARAMETER},
        {"output file", [&] { return spooler.StartDocPrinterW(printer.handle, 1, &toFile) != 0; },
         ERROR_NOT_SUPPORTED},
        {"data type TEXT", [&] { return spooler.StartDocPrinterW(printer.handle, 1, &text) != 0; },
         ERROR_INVALID_DATATYPE},
        {"unknown handle", [&] { return spooler.ClosePrinter(reinterpret_cast<HANDLE>(&spooler)); },
         ERROR_INVALID_HANDLE},
        {"null handle", [&] { return spooler.StartDocPrinterW(nullptr, 1, &kRawDoc) != 0; }, ERROR_INVALID_HANDLE},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        // Read straight after the call, because the next spooler call on this thread sets the last
        // error anew.
        EXPECT_EQ(spooler.GetLastError(), c.error) << c.what;
    }
    // This start succeeds, which also shows that the refused calls left the printer usable. The
    // second start then fails because a document is already open.
    ASSERT_NE(spooler.StartDocPrinterW(printer.handle, 1, &kRawDoc), 0u);
    EXPECT_EQ(spooler.StartDocPrinterW(printer.handle, 1, &kRawDoc), 0u);
    EXPECT_EQ(spooler.GetLastError(), ERROR_INVALID_PRINTER_STATE);
}

TEST(FileSpooler, DropsADocumentClosedBeforeItsEnd) {
    FileSpooler spooler({"Envelopes"});
    {
        OpenPrinter printer(spooler);
        ASSERT_NE(spooler.StartDocPrinterW(printer.handle, 1, &kRawDoc), 0u);
        // The block ends without EndDocPrinter, so the helper's close has to drop these bytes.
        ASSERT_TRUE(printer.write("half"));
    }
    EXPECT_TRUE(spooler.documents().empty());
    EXPECT_EQ(spooler.openPrinterCount(), 0u);
}

TEST(FileSpooler, FailsAnInjectedCallOnceAfterTheCallsLetThrough) {
    FileSpooler spooler({"Envelopes"});
    // The last argument is the number of calls to let through: one write succeeds, the second
    // fails with 29, and the third works again because the failure is used up.
    spooler.failCall(SpoolerCall::WritePrinter, 29, 1);
    OpenPrinter printer(spooler);
    ASSERT_NE(spooler.StartDocPrinterW(printer.handle, 1, &kRawDoc), 0u);
    EXPECT_TRUE(printer.write("first"));
    EXPECT_FALSE(printer.write("second"));
    EXPECT_EQ(spooler.GetLastError(), 29u);
    EXPECT_TRUE(printer.write("third"));
    ASSERT_TRUE(spooler.EndDocPrinter(printer.handle));
    // The failed write adds nothing to the document and does not end it, so the data is the first
    // and third writes joined.
    EXPECT_EQ(spooler.documents().at(0).data, "firstthird");
}

TEST(FileSpooler, AFailedEndLeavesNothingPrinted) {
    FileSpooler spooler({"Envelopes"});
    // Without a count of calls to let through, the very first EndDocPrinter fails.
    spooler.failCall(SpoolerCall::EndDoc, RPC_S_SERVER_UNAVAILABLE);
    {
        OpenPrinter printer(spooler);
        ASSERT_NE(spooler.StartDocPrinterW(printer.handle, 1, &kRawDoc), 0u);
        ASSERT_TRUE(printer.write("pins"));
        EXPECT_FALSE(spooler.EndDocPrinter(printer.handle));
        EXPECT_EQ(spooler.GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    }
    EXPECT_TRUE(spooler.documents().empty());
    // The log keeps the failed EndDocPrinter too, and ClosePrinter comes from the helper's
    // destructor, so the list is compared after the block.
    EXPECT_EQ(spooler.calls(), (std::vector<std::string>{"OpenPrinterW", "StartDocPrinterW", "WritePrinter",
                                                         "EndDocPrinter", "ClosePrinter"}));
}
