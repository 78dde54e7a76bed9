/*
 * Follows the PIN envelope from the bundled template through the filled page to the bytes the
 * spooler receives. Templates are looked up among the registered Qt resources, so tests can remove
 * the bundle or register another one in its place. Expected pages are compared line by line with
 * their exact indentation, because the text has to land in fixed positions on the form.
 */
#include "platform/spooler/file_spooler.h"
#include "resources/resources.h"
#include "services/envelope_template.h"
#include "services/exceptions.h"
#include "services/raw_print.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"

#include <QResource>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <string>

namespace {

// Resources are registered for the whole process and some tests remove them, so the bundle is put
// back on both sides of each test to keep the order of tests irrelevant.
class EnvelopeTemplate : public ::testing::Test {
protected:
    void SetUp() override { initResources(); }
    void TearDown() override { initResources(); }
};

// Lines are numbered from 1. A number past the end gives an empty string, which shows up as a
// failed comparison and not as a crash.
std::string lineOf(const QString &page, int number)
{
    return page.split(QLatin1Char('\n')).value(number - 1).toStdString();
}

}  // namespace

TEST_F(EnvelopeTemplate, IsReadWholeFromTheBundle)
{
    const std::string source = vltest::readFile(vltest::sourceDir() + "/resources/print-templates/pin.txt");
    EXPECT_EQ(readEnvelopeTemplate().toUtf8().toStdString(), source);
}

// The validity runs three years from the start date. 2027 has no 29 February, so a start on
// 29.02.2024 ends on 28.02.2027.
TEST_F(EnvelopeTemplate, FillsEveryFieldOnALeapDay)
{
    const QString page = fillEnvelopePage(readEnvelopeTemplate(), 3, QStringLiteral("123456"),
                                          QStringLiteral("987654321098"), QStringLiteral("TLS0000000042"),
                                          QDate(2024, 2, 29));
    EXPECT_EQ(lineOf(page, 4), std::string(37, ' ') + "ПАРОЛИ ПОЛЬЗОВАТЕЛЯ №3");
    EXPECT_EQ(lineOf(page, 7), std::string(41, ' ') + "PIN:123456");
    EXPECT_EQ(lineOf(page, 8), std::string(41, ' ') + "PUK:987654321098");
    EXPECT_EQ(lineOf(page, 11), std::string(6, ' ') + "Вестрел TLS №TLS0000000042");
    EXPECT_EQ(lineOf(page, 14), std::string(6, ' ') + "Действителен с:29.02.2024");
    EXPECT_EQ(lineOf(page, 17), std::string(18, ' ') + "до:28.02.2027");
    // A '%' left on the page would be a placeholder that was not filled.
    EXPECT_FALSE(page.contains(QLatin1Char('%')));
}

TEST_F(EnvelopeTemplate, WithoutTheBundleTheTemplateCannotBeRead)
{
    cleanupResources();
    try {
        readEnvelopeTemplate();
        FAIL() << "no exception";
    } catch (const PrintException &e) {
        EXPECT_STREQ(e.what(), "Не удалось прочитать шаблон для печати PIN- и PUK-кодов");
    }
}

// The PUK is still passed in, but this template has no place for it: filling must neither throw
// nor put the PUK on the page.
TEST_F(EnvelopeTemplate, ARuntimeTemplateWithoutPukPrints)
{
    cleanupResources();
    const QString rcc = QString::fromStdString(vltest::buildDir() + "/services/template-without-puk.rcc");
    ASSERT_TRUE(QResource::registerResource(rcc)) << rcc.toStdString();
    QString page;
    EXPECT_NO_THROW(page = fillEnvelopePage(readEnvelopeTemplate(), 1, QStringLiteral("123456"),
                                            QStringLiteral("987654321098"), QStringLiteral("TLS0000000042"),
                                            QDate(2025, 1, 31)));
    QResource::unregisterResource(rcc);
    EXPECT_EQ(page.toStdString(), "\n   PIN:123456\n   №1 TLS0000000042\n   31.01.2025-31.01.2028\n");

    spooler::FileSpooler spooler({"Envelopes"});
    // The default spooler is a global pointer to this local object, so it is reset before the
    // ASSERT below, which may leave the function early.
    spooler::setDefaultSpooler(&spooler);
    QStringList pages{page};
    unsigned counter = 0;
    EXPECT_NO_THROW(rawPrint(QStringLiteral("Envelopes"), *QTextCodec::codecForName("IBM866"), pages, false, counter,
                             100, 10));
    spooler::setDefaultSpooler(nullptr);
    ASSERT_EQ(spooler.documents().size(), 1u);
    EXPECT_EQ(spooler.documents()[0].page(0), QTextCodec::codecForName("IBM866")->fromUnicode(page).toStdString());
}
