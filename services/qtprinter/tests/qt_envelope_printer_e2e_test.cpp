/*
 * Prints envelopes through QtEnvelopePrinter to a private CUPS scheduler, then checks the job that
 * arrived or the PrintException that came instead. Pages come from envelopes(), pdfText() turns a
 * captured job back into text, and printFailure() reduces an attempt to a string the tests
 * compare. Some tests change state that outlives a single call, such as the queue, TMPDIR or the
 * scheduler itself, and they put it back before checking the result.
 */
#include "resources/resources.h"
#include "services/envelope_template.h"
#include "services/exceptions.h"
#include "services/qtprinter/qt_envelope_printer.h"
#include "testing/cups/private_cupsd.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <gtest/gtest.h>

#include <string>

using vltest::PrivateCupsd;

namespace {

// The PIN depends on the page number (314151 for page 1, 314152 for page 2), so a test can tell
// from the text which pages were printed.
QStringList envelopes(int count)
{
    const QString text = readEnvelopeTemplate();
    QStringList pages;
    for (int i = 1; i <= count; ++i)
        pages << fillEnvelopePage(text, i, QStringLiteral("%1").arg(314150 + i), QStringLiteral("271828182845"),
                                  QStringLiteral("TLS0000000042"), QDate(2025, 6, 1));
    return pages;
}

std::string pdfText(const std::string &pdf)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("job.pdf"), pdf);
    // The final "-" makes pdftotext write to standard output, which is where r.out gets the text.
    const auto r = vltest::runProcess({"pdftotext", "-enc", "UTF-8", dir.file("job.pdf"), "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Returns the exception's text, or "" when printing threw nothing. The pages are taken by value
// because printDocument empties the list it is given.
std::string printFailure(QPrinter &printer, QStringList pages)
{
    try {
        QtEnvelopePrinter(printer).printDocument(pages);
    } catch (const PrintException &e) {
        // Unwinding has already run WipeOnExit by the time this handler starts, so the pages must
        // be gone on the failure path too.
        EXPECT_TRUE(pages.isEmpty());
        return e.what();
    }
    return "";
}

class QtEnvelopePrinterE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps references to argc and argv, so they must live as long as it does;
        // hence the statics.
        static int argc = 1;
        static char name[] = "qt_envelope_printer_e2e_test";
        static char *argv[] = {name, nullptr};
        static QApplication *app = new QApplication(argc, argv);
        (void)app;
        initResources();
    }
    // The tests count jobs exactly, so one left by an earlier test would spoil the result.
    void SetUp() override { cupsd.removeJobs(); }

    PrivateCupsd cupsd;
};

}  // namespace

TEST_F(QtEnvelopePrinterE2e, PrintsTheEnvelopesAsOneReadableJob)
{
    ASSERT_TRUE(QPrinterInfo::availablePrinterNames().contains(QStringLiteral("Envelopes")));
    QPrinter printer(QPrinterInfo::printerInfo(QStringLiteral("Envelopes")));
    QtEnvelopePrinter envelopePrinter(printer);
    EXPECT_EQ(envelopePrinter.printerName(), QStringLiteral("Envelopes"));

    QStringList pages = envelopes(2);
    envelopePrinter.printDocument(pages);
    EXPECT_TRUE(pages.isEmpty());

    // The scheduler takes the job in its own process, so the test waits for it instead of looking
    // at once.
    const auto jobs = cupsd.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(jobs[0].data.rfind("%PDF", 0), 0u) << "Qt sends a PDF";
    const std::string text = pdfText(jobs[0].data);
    EXPECT_NE(text.find("КОНФИДЕНЦИАЛЬНО"), std::string::npos) << text;
    // Both PINs in the single job show that the two pages were joined into one document.
    EXPECT_NE(text.find("PIN:314151"), std::string::npos) << text;
    EXPECT_NE(text.find("PIN:314152"), std::string::npos) << text;
    EXPECT_NE(text.find("PUK:271828182845"), std::string::npos) << text;
}

TEST_F(QtEnvelopePrinterE2e, APrinterThatIsNoPrinterFails)
{
    // Any output format but the native one is turned down by canPrint before a document is built,
    // so no job may appear.
    QPrinter pdf;
    pdf.setOutputFormat(QPrinter::PdfFormat);
    EXPECT_EQ(printFailure(pdf, envelopes(1)), "QTextDocument::print failed: " + pdf.printerName().toStdString());
    EXPECT_TRUE(cupsd.jobs().empty());
}

// Qt hands the job to the scheduler and drops its answer: a queue that
// refuses jobs printed nothing and must not pass for printed. An earlier
// failure of another CUPS call on the thread does not count against a job
// the scheduler took.
TEST_F(QtEnvelopePrinterE2e, AJobTheSchedulerRefusesFails)
{
    QPrinter printer(QPrinterInfo::printerInfo(QStringLiteral("Envelopes")));
    cupsd.runTool({"cupsreject", PrivateCupsd::kQueue});
    const std::string refused = printFailure(printer, envelopes(1));
    // The queue is opened again before the checks, because the second half of the test prints on
    // it.
    cupsd.runTool({"cupsaccept", PrivateCupsd::kQueue});
    EXPECT_EQ(refused, "QTextDocument::print failed: Envelopes");
    EXPECT_TRUE(cupsd.jobs().empty());

    // Looking up an unknown queue leaves a failed status on this thread; the print below must
    // replace it with its own.
    cups_dest_t *none = cupsGetNamedDest(CUPS_HTTP_DEFAULT, "NoSuchQueue", nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(printFailure(printer, envelopes(1)), "");
    EXPECT_EQ(cupsd.waitForJobs(1).size(), 1u);
}

// Qt spools the document to a temporary file first: where none can be made,
// the job never starts and the printer is left in the Error state.
TEST_F(QtEnvelopePrinterE2e, AJobThatCannotBeSpooledFails)
{
    QPrinter printer(QPrinterInfo::printerInfo(QStringLiteral("Envelopes")));
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/folder");
    const std::string failure = printFailure(printer, envelopes(1));
    // A null array means the variable was unset, which differs from set but empty, so each case is
    // restored in its own way.
    if (tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpdir);
    EXPECT_EQ(failure, "QTextDocument::print failed: Envelopes");
    EXPECT_TRUE(cupsd.jobs().empty());
}

// Last: it takes the scheduler away and brings back a fresh one.
TEST_F(QtEnvelopePrinterE2e, ASchedulerGoneAfterTheChoiceFails)
{
    // The printer is chosen while the scheduler still runs, so its loss can be noticed only when
    // printing starts.
    QPrinter printer(QPrinterInfo::printerInfo(QStringLiteral("Envelopes")));
    cupsd.stop();
    const std::string failure = printFailure(printer, envelopes(1));
    cupsd.start();
    EXPECT_EQ(failure, "QTextDocument::print failed: Envelopes");
}
