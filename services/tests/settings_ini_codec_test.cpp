// The codec of settings.ini as QSettings drives it: a value read in one piece
// without a state, and written back one UTF-16 unit at a time.
#include "services/settings_ini_codec.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<char16_t> unitsOf(const QString &text)
{
    return std::vector<char16_t>(text.utf16(), text.utf16() + text.size());
}

QByteArray writtenUnitByUnit(const QString &text)
{
    QByteArray out;
    for (const QChar unit : text)
        out += settingsIniCodec()->fromUnicode(&unit, 1);
    return out;
}

TEST(SettingsIniCodec, ReadsEveryByteAndWritesItBack)
{
    const struct {
        const char *name;
        std::string bytes;
        std::vector<char16_t> units;
    } cases[] = {
        {"letters of the BMP", "a\xD0\xB1\xE2\x82\xAC", {u'a', 0x0431, 0x20AC}},
        {"a character outside the BMP", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"a byte-order mark inside a value", "\xEF\xBB\xBFx", {0xFEFF, u'x'}},
        {"a lone byte that is not UTF-8", "\xA2", {0xDCA2}},
        {"the highest byte", "\xD0\xB1\xFF", {0x0431, 0xDCFF}},
        {"a legacy encoding (windows-1251)", "\xCF\xF0\xE8", {0xDCCF, 0xDCF0, 0xDCE8}},
        {"an overlong form", "a\xC0\xAFz", {u'a', 0xDCC0, 0xDCAF, u'z'}},
        {"an encoded surrogate", "\xED\xB2\xA2", {0xDCED, 0xDCB2, 0xDCA2}},
        {"a sequence cut short", "\xF0\x9F\x98", {0xDCF0, 0xDC9F, 0xDC98}},
        {"a sequence cut short before a letter", "\xE2\x82z", {0xDCE2, 0xDC82, u'z'}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        {"an escaped byte beside a character outside the BMP", "\xA2\xF0\x9F\x98\x80\xA2",
         {0xDCA2, 0xD83D, 0xDE00, 0xDCA2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = QByteArray::fromStdString(c.bytes);
        const QString read = settingsIniCodec()->toUnicode(bytes.constData(), bytes.size());
        EXPECT_EQ(unitsOf(read), c.units);
        EXPECT_EQ(writtenUnitByUnit(read), bytes);
        EXPECT_EQ(settingsIniCodec()->fromUnicode(read), bytes);
    }
}

}  // namespace
