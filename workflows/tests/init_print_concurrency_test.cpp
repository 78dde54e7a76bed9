// Tokens of a run finish at the same moment: their envelope jobs follow one
// another, and the printed-envelope count is advanced by one job at a time.
#include "platform/spooler/file_spooler.h"
#include "platform/spooler/spooler.h"
#include "resources/resources.h"
#include "services/settings.h"
#include "token/classes/pin_puk_record.h"
#include "workflows/init_tokens_model.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/qt_application.h"
#include "workflows/tests/stand_ins.h"

#include <gtest/gtest.h>

#include <thread>

using namespace workflowstest;

namespace {

TEST(EnvelopeJobs, TwoTokensPrintOneAfterTheOther)
{
    ensureApplication();
    initResources();
    spooler::FileSpooler spool{{"Envelopes"}};
    spooler::setDefaultSpooler(&spool);
    ViewStandIn view;
    auto *model = new InitTokensModel(&view);
    RecordingEnvelopePrinter printer;
    model->setPrinter(&printer);
    emit Settings::instance().rawPrintEncoding(QStringLiteral("IBM866"));
    // A paper feed every third envelope, counted over both jobs.
    emit Settings::instance().printerSettings(true, 0, 3, 1);

    constexpr int kRounds = 20;
    std::vector<std::thread> tokens;
    for (int token = 0; token < 2; ++token)
        tokens.emplace_back([model, token] {
            for (int round = 0; round < kRounds; ++round)
                model->printPinPuk(std::vector<PinPukRecord>(
                    5, PinPukRecord{"111111", "222222222222", "TLS000000000" + std::to_string(token)}));
        });
    for (std::thread &token : tokens)
        token.join();
    spooler::setDefaultSpooler(nullptr);

    // One job from open to close before the next begins.
    const std::vector<std::string> calls = spool.calls();
    int open = 0;
    for (const std::string &call : calls) {
        if (call == "OpenPrinterW")
            EXPECT_EQ(++open, 1) << "two jobs at once";
        else if (call == "ClosePrinter")
            --open;
    }
    // 200 envelopes, every third with the feed: none lost to a race on the count.
    int fed = 0, pages = 0;
    for (const spooler::SpooledDocument &document : spool.documents())
        for (size_t page = 0; page < document.pages.size(); ++page, ++pages)
            fed += document.page(page).rfind("\x1bJ\x01", 0) == 0 ? 1 : 0;
    EXPECT_EQ(pages, 2 * kRounds * 5);
    EXPECT_EQ(fed, pages / 3);
}

}  // namespace
