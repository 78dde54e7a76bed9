#include "platform/spooler/file_spooler.h"
#include "services/raw_print.h"
#include "services/tests/gate.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace spooler;

// Two tokens finishing at once: their jobs run one after the other under the
// caller's printing mutex, as the initialisation holds it.
TEST(RawPrintConcurrency, JobsUnderThePrintingMutexNeverInterleave)
{
    FileSpooler spooler({"Envelopes"});
    setDefaultSpooler(&spooler);
    std::mutex printMutex;
    unsigned counter = 0;
    QTextCodec &codec = *QTextCodec::codecForName("IBM866");

    servicestest::runTogether(4, [&](int token) {
        QStringList pages;
        for (int profile = 1; profile <= 5; ++profile)
            pages << QStringLiteral("token %1 envelope %2\n").arg(token).arg(profile);
        std::lock_guard<std::mutex> lock(printMutex);
        rawPrint(QStringLiteral("Envelopes"), codec, pages, true, counter, 3, 10);
    });
    setDefaultSpooler(nullptr);

    // Each OpenPrinterW comes only after the previous job's EndDocPrinter
    // and ClosePrinter.
    const std::vector<std::string> calls = spooler.calls();
    bool open = false;
    for (const std::string &call : calls) {
        if (call == "OpenPrinterW") {
            EXPECT_FALSE(open) << "a job began while another was open";
            open = true;
        } else if (call == "ClosePrinter") {
            open = false;
        }
    }
    const auto documents = spooler.documents();
    ASSERT_EQ(documents.size(), 4u);
    int corrections = 0;
    for (const auto &document : documents) {
        ASSERT_EQ(document.pages.size(), 5u);
        const std::string token = document.page(0).substr(document.page(0).find("token "), 7);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_NE(document.page(i).find(token + " envelope " + std::to_string(i + 1)), std::string::npos);
            corrections += document.page(i).rfind("\x1bJ\n", 0) == 0;
        }
    }
    // 20 envelopes, a correction every third: the counter was never torn.
    EXPECT_EQ(corrections, 6);
    EXPECT_EQ(counter, 2u);
}
