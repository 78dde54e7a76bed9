/*
 * Checks that the compiled-in resource bundle can be read through Qt's ":/" paths and holds what
 * its readers rely on: the exact bytes of the envelope template, the pictures' format and sizes,
 * and a working Russian translation. The fixture registers the bundle once for the whole suite.
 * The last test unregisters it and registers it again, so the shared registration is in place when
 * it ends.
 */
#include "resources/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTranslator>

#include <gtest/gtest.h>

#include <string>

namespace {

// Opened without QIODevice::Text, so line ends arrive untranslated and the count of '\r' means
// something. A file that cannot be opened gives an empty array, which the size check then reports.
QByteArray readResource(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ResourceBundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initResources(); }
};

}  // namespace

TEST_F(ResourceBundle, EnvelopeTemplateKeepsItsBlanksAndLineFeeds)
{
    const QByteArray bytes = readResource(":/print-templates/pin.txt");
    // The size counts UTF-8 bytes, not characters: a Cyrillic letter takes two and № three. The
    // lines listed below come to 582 bytes, and the 24 line feeds make 606.
    EXPECT_EQ(bytes.size(), 606);
    EXPECT_EQ(bytes.count('\n'), 24);
    EXPECT_EQ(bytes.count('\r'), 0);
    ASSERT_TRUE(bytes.endsWith('\n'));

    // line number -> leading blanks and text; lines not listed are empty.
    struct Line {
        int number;
        int blanks;
        const char *text;
    };
    const Line expected[] = {
        {3, 41, "КОНФИДЕНЦИАЛЬНО"},
        {4, 37, "ПАРОЛИ ПОЛЬЗОВАТЕЛЯ №%ProfileNum%"},
        {7, 41, "PIN:%Pin%"},
        {8, 41, "PUK:%Puk%"},
        {11, 6, "Вестрел TLS №%TokenSerial%"},
        {12, 40, ""},
        {13, 40, ""},
        {14, 6, "Действителен с:%ValidFrom%"},
        {15, 40, ""},
        {16, 40, ""},
        {17, 18, "до:%ValidUntil%"},
        {18, 40, ""},
    };
    // The final line feed is dropped first, or split would add an empty 25th line. The line count
    // is then asserted, since the loop indexes up to lines[23].
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    ASSERT_EQ(lines.size(), 24);
    for (int number = 1; number <= 24; ++number) {
        // Stays empty for a line that is not listed. A listed line with empty text, such as 12,
        // must instead hold exactly 40 blanks.
        QByteArray want;
        for (const Line &line : expected)
            if (line.number == number)
                want = QByteArray(line.blanks, ' ') + line.text;
        EXPECT_EQ(lines[number - 1].toStdString(), want.toStdString()) << "line " << number;
    }
}

TEST_F(ResourceBundle, PicturesHaveTheSizesTheirReadersExpect)
{
    struct Picture {
        const char *path;
        int width;
        int height;
    };
    const Picture pictures[] = {
        {":/images/logo.png", 170, 71},          {":/images/bg-header.png", 1, 37},
        {":/images/ca.png", 64, 100},            {":/images/full-init-on.png", 118, 42},
        {":/images/full-init-off.png", 118, 42}, {":/images/partial-init.png", 170, 42},
        {":/images/eye-open.png", 16, 16},       {":/images/eye-closed.png", 16, 16},
        {":/icons/rocket.png", 64, 64},          {":/icons/rocket-hover.png", 64, 64},
        {":/icons/admin-token.png", 64, 64},     {":/icons/admin-token-hover.png", 64, 64},
        {":/icons/firmware-update.png", 64, 64}, {":/icons/firmware-update-hover.png", 64, 64},
        {":/icons/red_stopsign.png", 16, 16},    {":/icons/red_clock.png", 16, 16},
        {":/icons/orange_clock.png", 16, 16},    {":/buttons/add.png", 16, 16},
        {":/buttons/add-row.png", 16, 16},       {":/buttons/open.png", 16, 16},
        {":/buttons/save.png", 16, 16},          {":/buttons/printer.png", 16, 16},
        {":/buttons/remove.png", 16, 16},        {":/buttons/remove-disabled.png", 16, 16},
        {":/buttons/enter.png", 32, 31},         {":/buttons/arrow-down.png", 16, 16},
        {":/buttons/arrow-down-hover.png", 16, 16},
    };
    EXPECT_EQ(std::size(pictures), 27u);
    for (const Picture &picture : pictures) {
        QImageReader reader(QString::fromLatin1(picture.path));
        // The format is asked for before read(), while the reader still stands at the image.
        EXPECT_EQ(reader.format(), "png") << picture.path;
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << picture.path << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(picture.width, picture.height)) << picture.path;
        // Something is drawn: not a single colour throughout.
        bool varies = false;
        // The search stops at the first pixel that differs from the top left one. In the header
        // background, one pixel wide, the difference has to be between rows.
        for (int y = 0; y < image.height() && !varies; ++y)
            for (int x = 0; x < image.width() && !varies; ++x)
                varies = image.pixel(x, y) != image.pixel(0, 0);
        EXPECT_TRUE(varies) << picture.path;
    }
}

TEST_F(ResourceBundle, APictureNamedWithoutSuffixIsFoundAndWarningIsAbsent)
{
    // Given a name without a suffix, QImage tries those of the formats it knows, so code may leave
    // out ".png".
    EXPECT_EQ(QImage(":/images/full-init-on").size(), QSize(118, 42));
    EXPECT_EQ(QImage(":/images/full-init-off").size(), QSize(118, 42));
    EXPECT_TRUE(QImage(":/icons/warning.png").isNull());
    // A null image could also come from a file that does not decode; this shows that there is no
    // such file.
    EXPECT_FALSE(QFile::exists(":/icons/warning.png"));
}

TEST_F(ResourceBundle, CarriesQtsRussianTranslation)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(":/translations/qtbase_ru.qm"));
    // The translator is asked directly and is not installed, so the other tests are unaffected. A
    // missing entry would give an empty string.
    EXPECT_EQ(translator.translate("QPlatformTheme", "Cancel").toStdString(), "Отмена");
}

TEST_F(ResourceBundle, IsGoneWhenUnregisteredAndBackWhenRegisteredAgain)
{
    // Without this, the checks after the cleanup would also pass if the bundle had never been
    // there.
    ASSERT_TRUE(QFile::exists(":/css/styles.css"));
    cleanupResources();
    EXPECT_FALSE(QFile::exists(":/css/styles.css"));
    EXPECT_FALSE(QFile::exists(":/print-templates/pin.txt"));
    initResources();
    EXPECT_TRUE(QFile::exists(":/css/styles.css"));
}
