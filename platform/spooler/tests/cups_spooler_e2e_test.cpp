/*
 * Drives the CUPS spooler through its print calls against a private scheduler and compares what
 * they report with the jobs that scheduler holds. The usual path is open, start a document, write
 * with or without pages, end the document and close; the failure tests break that path at one
 * point and check the thread's last error. The fixture holds both the scheduler and the spooler,
 * so a test that changes either puts it back before it ends.
 */
#include "platform/spooler/cups_spooler.h"
#include "testing/cups/private_cupsd.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>

using namespace spooler;
using vltest::PrivateCupsd;

namespace {

const DOC_INFO_1W kRawDoc{u"Confidential Data", nullptr, u"RAW"};

class CupsSpoolerTest : public ::testing::Test {
protected:
    // Jobs left by an earlier test would upset the job counts and the checks for no jobs.
    void SetUp() override { cupsd.removeJobs(); }

    bool open(HANDLE &handle, const WCHAR *name = u"Envelopes") {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
        return spooler.OpenPrinterW(name, &handle, &defaults);
    }
    // True only when the call succeeds and reports the full size, so a short write counts as a
    // failure. An empty string passes with 0 of 0 bytes.
    bool write(HANDLE handle, const std::string &bytes) {
        DWORD written = 0;
        return spooler.WritePrinter(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written) &&
               written == bytes.size();
    }
    // An empty result means that no job is waiting or held.
    std::string pendingJobs() { return cupsd.runTool({"lpstat", "-W", "not-completed", "-o"}); }

    // Declared before the spooler, so the scheduler is built first and destroyed last.
    PrivateCupsd cupsd;
    CupsSpooler spooler;
};

}  // namespace

TEST_F(CupsSpoolerTest, PrintsOneRawJobWhoseBytesArriveExactly) {
    std::string large(300000, '\0');
    // Multiplying by 7 runs through all 256 byte values before repeating, zero included (index 37
    // gives 259, stored as 3), so text handling or a cut at a zero byte would show.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
    HANDLE handle = nullptr;
    ASSERT_TRUE(open(handle));
    const DWORD job = spooler.StartDocPrinterW(handle, 1, &kRawDoc);
    ASSERT_NE(job, 0u);
    for (const std::string &page : {std::string("\x1bJ\npage one\n"), large}) {
        ASSERT_TRUE(spooler.StartPagePrinter(handle));
        ASSERT_TRUE(write(handle, page));
        ASSERT_TRUE(spooler.EndPagePrinter(handle));
    }
    ASSERT_TRUE(spooler.EndDocPrinter(handle));
    ASSERT_TRUE(spooler.ClosePrinter(handle));

    auto jobs = cupsd.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, static_cast<int>(job));
    EXPECT_EQ(jobs[0].title, "Confidential Data");
    EXPECT_EQ(jobs[0].contentType, "application/vnd.cups-raw");
    // Page calls add no bytes of their own: the 12 bytes of the first page are followed directly
    // by the 300000 of the second.
    EXPECT_EQ(jobs[0].data, "\x1bJ\npage one\n" + large);
    EXPECT_EQ(spooler.openPrinterCount(), 0u);
}

TEST_F(CupsSpoolerTest, AnUnknownPrinterIsAnInvalidPrinterName) {
    HANDLE handle = nullptr;
    EXPECT_FALSE(open(handle, u"NoSuchQueue"));
    EXPECT_EQ(spooler.GetLastError(), ERROR_INVALID_PRINTER_NAME);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(CupsSpoolerTest, NoSchedulerIsServerUnavailable) {
    // Points libcups at a server name with no scheduler behind it; the null below restores the
    // default before the expectations run.
    cupsSetServer((cupsd.server() + ".gone").c_str());
    HANDLE handle = nullptr;
    const bool opened = open(handle);
    const DWORD error = spooler.GetLastError();
    cupsSetServer(nullptr);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(CupsSpoolerTest, AQueueThatRejectsJobsRefusesTheDocument) {
    cupsd.runTool({"cupsreject", PrivateCupsd::kQueue});
    HANDLE handle = nullptr;
    ASSERT_TRUE(open(handle));
    // A rejecting queue can still be opened; the refusal comes only when the document starts, as
    // job id 0.
    EXPECT_EQ(spooler.StartDocPrinterW(handle, 1, &kRawDoc), 0u);
    EXPECT_EQ(spooler.GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(spooler.ClosePrinter(handle));
    // The queue must accept again, or later tests could not start a document.
    cupsd.runTool({"cupsaccept", PrivateCupsd::kQueue});
}

TEST_F(CupsSpoolerTest, ADocumentClosedBeforeItsEndIsCancelledUnprinted) {
    HANDLE handle = nullptr;
    ASSERT_TRUE(open(handle));
    ASSERT_NE(spooler.StartDocPrinterW(handle, 1, &kRawDoc), 0u);
    ASSERT_TRUE(write(handle, "123456 654321"));
    // Closing without EndDocPrinter is the step under test: it succeeds and drops the 13 bytes
    // already written.
    ASSERT_TRUE(spooler.ClosePrinter(handle));
    EXPECT_EQ(pendingJobs(), "");
    EXPECT_TRUE(cupsd.jobs().empty());
}

// CUPS takes no document without data; a job with nothing in it ends as
// it would on any spooler: nothing prints and nothing fails.
TEST_F(CupsSpoolerTest, AnEmptyDocumentEndsWithoutErrorAndPrintsNothing) {
    HANDLE handle = nullptr;
    ASSERT_TRUE(open(handle));
    ASSERT_NE(spooler.StartDocPrinterW(handle, 1, &kRawDoc), 0u);
    ASSERT_TRUE(spooler.StartPagePrinter(handle));
    ASSERT_TRUE(write(handle, ""));
    ASSERT_TRUE(spooler.EndPagePrinter(handle));
    EXPECT_TRUE(spooler.EndDocPrinter(handle)) << spooler.GetLastError();
    EXPECT_TRUE(spooler.ClosePrinter(handle));
    EXPECT_EQ(pendingJobs(), "");
    EXPECT_TRUE(cupsd.jobs().empty());
}

// Last: it takes the scheduler away and brings back a fresh one.
TEST_F(CupsSpoolerTest, ASchedulerGoneBeforeTheEndFailsTheEndAndPrintsNothing) {
    HANDLE handle = nullptr;
    ASSERT_TRUE(open(handle));
    ASSERT_NE(spooler.StartDocPrinterW(handle, 1, &kRawDoc), 0u);
    ASSERT_TRUE(write(handle, "123456"));
    // Stopped after the start and the write have succeeded, so that the end is the first call to
    // meet the missing scheduler.
    cupsd.stop();
    EXPECT_FALSE(spooler.EndDocPrinter(handle));
    EXPECT_EQ(spooler.GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    // The failed end leaves the handle valid, so it still has to be closed and closing succeeds.
    EXPECT_TRUE(spooler.ClosePrinter(handle));
    cupsd.start();
    EXPECT_TRUE(cupsd.jobs().empty());
}
