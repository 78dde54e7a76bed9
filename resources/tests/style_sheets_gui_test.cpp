/*
 * Checks the program's two style sheets as the resource bundle delivers them. One test applies
 * each sheet to throwaway widgets and expects Qt to log nothing; the other pulls the picture paths
 * out of the sheets and looks each one up in the bundle. Both need the application object that the
 * fixture creates first.
 */
#include "resources/resources.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

// Global because a Qt message handler is a plain function and can't carry state.
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
}

QString readSheet(const char *path)
{
    QFile file(QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    const QByteArray bytes = file.readAll();
    // Keeps the text before the first NUL byte; indexOf() gives -1 when there is none, and then
    // all bytes stay.
    return QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0')));
}

// The warnings a widget styled by the sheet gives when it is polished: Qt
// drops an unparsable sheet whole, saying only this.
QStringList warningsApplying(const QString &sheet)
{
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    {
        // The inner block destroys the widgets while the collecting handler is still installed.
        QWidget window;
        window.setStyleSheet(sheet);
        QPushButton button(&window);
        button.ensurePolished();
        window.ensurePolished();
    }
    qInstallMessageHandler(previous);
    return warnings;
}

class StyleSheets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QApplication keeps referring to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "style_sheets_gui_test";
        static char *argv[] = {name, nullptr};
        static QApplication *app = new QApplication(argc, argv);
        (void)app;
        initResources();
    }
};

}  // namespace

TEST_F(StyleSheets, BothSheetsParse)
{
    for (const char *path : {":/css/styles.css", ":/css/PinDialog.css"}) {
        const QString sheet = readSheet(path);
        ASSERT_FALSE(sheet.isEmpty()) << path;
        EXPECT_EQ(warningsApplying(sheet).join('\n').toStdString(), "") << path;
    }
    // The check would see a sheet that does not parse.
    EXPECT_FALSE(warningsApplying("QPushButton { color: red; ").isEmpty());
}

TEST_F(StyleSheets, EveryPictureTheSheetsNameIsInTheBundle)
{
    // Captures resource paths only: "url(:/a.png)" gives ":/a.png", while a path without the
    // leading colon is not matched.
    const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
    int found = 0;
    for (const char *path : {":/css/styles.css", ":/css/PinDialog.css"}) {
        auto matches = url.globalMatch(readSheet(path));
        while (matches.hasNext()) {
            const QString picture = matches.next().captured(1);
            EXPECT_TRUE(QFile::exists(picture)) << picture.toStdString();
            ++found;
        }
    }
    // Counts references, so a picture named twice adds two; it also fails if the pattern stops
    // matching.
    EXPECT_EQ(found, 12);
}
