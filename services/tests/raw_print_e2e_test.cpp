/*
 * Prints envelope pages through rawPrint to a private CUPS scheduler and compares the job data
 * that arrives with bytes encoded separately by iconv. Pages are built from the envelope template
 * with fixed values, so building them again gives the same text to compare with. The tests cover a
 * job with a correction, two threads sharing a mutex and a counter, the errors for an unusable
 * printer, and an empty page list.
 */
#include "resources/resources.h"
#include "services/envelope_template.h"
#include "services/exceptions.h"
#include "services/raw_print.h"
#include "testing/cups/private_cupsd.h"
#include "testing/process.h"

#include <QTextCodec>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using vltest::PrivateCupsd;

namespace {

QStringList envelopes(const QString &label, int count)
{
    const QString text = readEnvelopeTemplate();
    QStringList pages;
    // Page 1 gets the values "100001" and "777777777771", the number being filled up to 12
    // characters with the digit 7. The date is fixed so that the text does not depend on the day
    // of the run.
    for (int i = 1; i <= count; ++i)
        pages << fillEnvelopePage(text, i, QStringLiteral("%1").arg(100000 + i), QStringLiteral("%1").arg(i, 12, 10, QLatin1Char('7')),
                                  label, QDate(2025, 6, 1));
    return pages;
}

// The pages as glibc's iconv encodes them in CP866, one after another.
std::string cp866(const QStringList &pages)
{
    // Using a separate program keeps the expected bytes independent of the Qt codec that rawPrint
    // is given.
    std::string all;
    for (const QString &page : pages) {
        vltest::ProcessOptions options;
        options.input = page.toUtf8().toStdString();
        const auto r = vltest::runProcess({"iconv", "-f", "UTF-8", "-t", "CP866"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        all += r.out;
    }
    return all;
}

// Returns the PrintException's text, or an empty string when printing succeeded. The counter is
// local, so these attempts leave no trace in other checks.
std::string printFailure(const QString &printer, QStringList pages)
{
    unsigned counter = 0;
    try {
        rawPrint(printer, *QTextCodec::codecForName("IBM866"), pages, false, counter, 100, 10);
    } catch (const PrintException &e) {
        return e.what();
    }
    return "";
}

class RawPrintE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        initResources();
        // Starts each test with no jobs, so the job counts below are the test's own.
        cupsd.removeJobs();
    }
    PrivateCupsd cupsd;
};

}  // namespace

TEST_F(RawPrintE2e, ThreeEnvelopesAreOneJobOfTheirCp866Bytes)
{
    QStringList pages = envelopes(QStringLiteral("TLS0000000042"), 3);
    const std::string expected = std::string("\x1bJ\n") + cp866(pages);
    // With a limit of 100, the first envelope raises 99 to 100, which puts one correction sequence
    // ahead of the first page and restarts the count; the other two envelopes bring it to 2.
    unsigned counter = 99;
    rawPrint(QStringLiteral("Envelopes"), *QTextCodec::codecForName("IBM866"), pages, true, counter, 100, 10);
    EXPECT_EQ(counter, 2u);

    const auto jobs = cupsd.waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "Confidential Data");
    EXPECT_EQ(jobs[0].contentType, "application/vnd.cups-raw");
    EXPECT_EQ(jobs[0].data, expected);
    const std::string completed = cupsd.runTool({"lpstat", "-W", "completed", "-o"});
    // The space after the id stops job 1 from matching a line for job 12.
    EXPECT_NE(completed.find("Envelopes-" + std::to_string(jobs[0].id) + " "), std::string::npos) << completed;
}

TEST_F(RawPrintE2e, TwoTokensAtOnceGiveTwoWholeJobs)
{
    std::mutex printMutex;
    unsigned counter = 0;
    std::vector<std::thread> tokens;
    for (const char *label : {"TLS0000000001", "TLS0000000002"}) {
        tokens.emplace_back([&, label] {
            // The pages are prepared before the lock is taken, so only the printing and the shared
            // counter are serialised. `label` is captured by value because the loop variable
            // changes while the threads run.
            QStringList pages = envelopes(QString::fromLatin1(label), 5);
            std::lock_guard<std::mutex> lock(printMutex);
            rawPrint(QStringLiteral("Envelopes"), *QTextCodec::codecForName("IBM866"), pages, false, counter, 100,
                     10);
        });
    }
    for (auto &token : tokens)
        token.join();

    const auto jobs = cupsd.waitForJobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    std::vector<std::string> printed;
    for (const auto &job : jobs)
        printed.push_back(job.data);
    // Either thread may get the mutex first, so both lists are sorted before the comparison.
    std::sort(printed.begin(), printed.end());
    std::vector<std::string> expected{cp866(envelopes(QStringLiteral("TLS0000000001"), 5)),
                                      cp866(envelopes(QStringLiteral("TLS0000000002"), 5))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(counter, 10u);
}

TEST_F(RawPrintE2e, AnUnknownQueueOrNoSchedulerIsReported)
{
    EXPECT_EQ(printFailure(QStringLiteral("NoSuchQueue"), envelopes(QStringLiteral("TLS1"), 1)),
              "OpenPrinterW failed: 1801");
    // Names a server that does not exist while the real scheduler keeps running for the next case.
    // Passing null afterwards returns to the default server.
    cupsSetServer((cupsd.server() + ".gone").c_str());
    const std::string noScheduler = printFailure(QStringLiteral("Envelopes"), envelopes(QStringLiteral("TLS1"), 1));
    cupsSetServer(nullptr);
    EXPECT_EQ(noScheduler, "OpenPrinterW failed: 1722");
    // The queue still exists but takes no jobs, so opening the printer succeeds and the failure
    // comes one step later, at the start of the document.
    cupsd.runTool({"cupsreject", PrivateCupsd::kQueue});
    const std::string refused = printFailure(QStringLiteral("Envelopes"), envelopes(QStringLiteral("TLS1"), 1));
    cupsd.runTool({"cupsaccept", PrivateCupsd::kQueue});
    EXPECT_EQ(refused, "StartDocPrinterW failed: 5");
    EXPECT_TRUE(cupsd.jobs().empty());
}

TEST_F(RawPrintE2e, AnEmptyListEndsAnEmptyJobWithoutFailing)
{
    // The empty string means that no exception was thrown; the next two checks show that no job is
    // left waiting or stored.
    EXPECT_EQ(printFailure(QStringLiteral("Envelopes"), {}), "");
    EXPECT_EQ(cupsd.runTool({"lpstat", "-W", "not-completed", "-o"}), "");
    EXPECT_TRUE(cupsd.jobs().empty());
}
