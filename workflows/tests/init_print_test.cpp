// The envelopes of one token: raw through a file spooler, or through the
// page's printer; the printed-envelope count and its hand-over.
#include "platform/spooler/file_spooler.h"
#include "platform/spooler/spooler.h"
#include "resources/resources.h"
#include "services/exceptions.h"
#include "services/settings.h"
#include "token/classes/pin_puk_record.h"
#include "workflows/init_tokens_model.h"
#include "workflows/tests/init_driver.h"
#include "workflows/tests/qt_application.h"
#include "workflows/tests/stand_ins.h"

#include <QRegularExpression>
#include <QTextCodec>

#include <gtest/gtest.h>

using namespace workflowstest;

namespace {

// Each record repeats its own digit: the second has PIN 222222 and PUK 222222222222, so a swapped
// or repeated envelope shows. The count must stay below 10, since '0' + 10 is no longer a digit
// and envelopeFields() would not match it.
std::vector<PinPukRecord> records(const std::string &label, int count)
{
    std::vector<PinPukRecord> out;
    for (int i = 1; i <= count; ++i)
        out.push_back({std::string(6, char('0' + i)), std::string(12, char('0' + i)), label});
    return out;
}

// Profile number, PIN, PUK and label of each envelope in the text.
std::vector<std::string> envelopeFields(const QString &text)
{
    // The line break after the first alternative ties it to the profile number. PIN and PUK may
    // match with no digits, so an envelope with an empty code yields an empty field and not a
    // missing one.
    static const QRegularExpression field(QStringLiteral("№(\\d+)\\n|PIN:(\\d*)|PUK:(\\d*)|№(TLS\\d{10})"));
    std::vector<std::string> out;
    auto matches = field.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        // One alternative matches at a time, so one group is set and the others start at -1. The
        // start is tested, not the text, which keeps an empty PIN in the list.
        for (int group = 1; group <= 4; ++group)
            if (m.capturedStart(group) >= 0)
                out.push_back(m.captured(group).toStdString());
    }
    return out;
}

// Four fields for each envelope, in the order in which envelopeFields() finds them; for the first
// of a label: "1", "111111", "111111111111", the label.
std::vector<std::string> expectedFields(const std::string &label, int count)
{
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.insert(out.end(), {std::to_string(i), std::string(6, char('0' + i)), std::string(12, char('0' + i)),
                               label});
    return out;
}

// Raw pages are bytes in the encoding set in SetUp(); they are decoded so that the "№" in the
// pattern can match. The size is passed along, so a zero byte does not end the text early.
QString decodeIbm866(const std::string &bytes)
{
    return QTextCodec::codecForName("IBM866")->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
}

class EnvelopePrinting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        // Loads the template for the envelopes; without it printPinPuk() throws, as a test below
        // shows.
        initResources();
        spooler::setDefaultSpooler(&spool);
        model = new InitTokensModel(&view);
        model->setPrinter(&printer);
        // Sent after the model is built, or it would miss them. Settings is one object for the
        // process, so each test begins from the same values: raw printing, correction off, nothing
        // printed yet.
        emit Settings::instance().printInRawMode(true);
        emit Settings::instance().rawPrintEncoding(QStringLiteral("IBM866"));
        emit Settings::instance().printerSettings(false, 0, 100, 10);
    }
    // Runs before the members are destroyed, so the default spooler does not go on pointing to a
    // spool that is gone.
    void TearDown() override { spooler::setDefaultSpooler(nullptr); }

    ViewStandIn view;
    InitTokensModel *model = nullptr;  // a child of the view
    RecordingEnvelopePrinter printer;
    spooler::FileSpooler spool{{"Envelopes"}};
};

TEST_F(EnvelopePrinting, FiveProfilesAreFiveEnvelopesInOneRawJob)
{
    model->printPinPuk(records("TLS0011259375", 5));
    const std::vector<spooler::SpooledDocument> documents = spool.documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].printer, "Envelopes");
    EXPECT_EQ(documents[0].name, "Confidential Data");
    EXPECT_EQ(documents[0].datatype, "RAW");
    ASSERT_EQ(documents[0].pages.size(), 5u);
    const std::vector<std::string> expected = expectedFields("TLS0011259375", 5);
    // One page holds one envelope, and so four fields: page 2 is compared with fields 8 to 11,
    // those of the third profile.
    for (size_t page = 0; page < 5; ++page)
        EXPECT_EQ(envelopeFields(decodeIbm866(documents[0].page(page))),
                  std::vector<std::string>(expected.begin() + 4 * page, expected.begin() + 4 * page + 4));
    EXPECT_TRUE(printer.jobs().empty());
}

TEST_F(EnvelopePrinting, WithoutRawPrintingThePagesGoToThePrinterAsOneJob)
{
    emit Settings::instance().printInRawMode(false);
    model->printPinPuk(records("TLS0000012345", 5));
    // The recording printer joins the pages of a job into one text, so it is compared with the
    // whole list and not page by page.
    ASSERT_EQ(printer.jobs().size(), 1u);
    EXPECT_EQ(envelopeFields(printer.jobs()[0]), expectedFields("TLS0000012345", 5));
    EXPECT_TRUE(spool.documents().empty());
}

TEST_F(EnvelopePrinting, TheCountIsHandedToTheSettingsOnlyWithTheCorrectionOn)
{
    // First without the correction: the store stays unchanged.
    ASSERT_FALSE(Settings::instance().isChanged());
    // Settings outlives the test, so a change left over from earlier would make the next check
    // meaningless; the ASSERT above rules that out.
    model->printPinPuk(records("TLS0000000001", 3));
    EXPECT_FALSE(Settings::instance().isChanged());

    // With it: 100 per correction, 99 printed so far: the first envelope
    // carries the paper feed, and the new count goes to the store.
    emit Settings::instance().printerSettings(true, 99, 100, 10);
    model->printPinPuk(records("TLS0000000001", 3));
    EXPECT_TRUE(Settings::instance().isChanged());
    const spooler::SpooledDocument document = spool.documents().back();
    // ESC J n feeds the paper by n; n is the correction size given above, 10. The length is given
    // with the literal so that exactly these three bytes are compared.
    EXPECT_EQ(document.page(0).substr(0, 3), std::string("\x1bJ\x0a", 3));
    // The first envelope was number 100, a multiple of 100; this one is number 101 and has no
    // feed.
    EXPECT_NE(document.page(1).substr(0, 1), "\x1b");
}

TEST_F(EnvelopePrinting, AFailedJobKeepsTheCountAsFarAsItGot)
{
    // A feed at every third envelope makes the count visible in the output, which is how the next
    // job can show where the failed one stopped.
    emit Settings::instance().printerSettings(true, 0, 3, 5);
    spool.failCall(spooler::SpoolerCall::WritePrinter, spooler::ERROR_GEN_FAILURE, 1);
    EXPECT_THROW(model->printPinPuk(records("TLS0000000002", 5)), PrintException);
    // Two envelopes were counted before the failure: the next job's first
    // envelope is the third, which carries the paper feed.
    model->printPinPuk(records("TLS0000000002", 2));
    // The last document belongs to the second job, whether or not the failed one left something in
    // the spool. Had the count gone back to 0, its first envelope would be number 1 and would
    // carry no feed.
    const spooler::SpooledDocument document = spool.documents().back();
    EXPECT_EQ(document.page(0).substr(0, 3), std::string("\x1bJ\x05", 3));
}

TEST_F(EnvelopePrinting, WithoutATemplateNothingIsPrinted)
{
    cleanupResources();
    try {
        model->printPinPuk(records("TLS0000000003", 5));
        // Reached only when nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "printed";
    } catch (const PrintException &e) {
        EXPECT_STREQ(e.what(), "Не удалось прочитать шаблон для печати PIN- и PUK-кодов");
    }
    initResources();
    // The template is read before the spooler is touched, so a missing one does not leave an
    // opened, empty job.
    EXPECT_TRUE(spool.calls().empty());
}

TEST_F(EnvelopePrinting, APrinterTheSpoolerDoesNotKnowFails)
{
    // This spooler lists another name than "Envelopes", so the job fails at its first step,
    // opening the printer.
    spooler::FileSpooler other{{"Another printer"}};
    spooler::setDefaultSpooler(&other);
    try {
        model->printPinPuk(records("TLS0000000004", 5));
        ADD_FAILURE() << "printed";
    } catch (const PrintException &e) {
        EXPECT_STREQ(e.what(), "OpenPrinterW failed: 1801");
    }
    // `other` ends with this test, so the default is moved off it first.
    spooler::setDefaultSpooler(&spool);
}

}  // namespace
