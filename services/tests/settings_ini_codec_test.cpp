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

// As QSettings writes a value: each unit where the value holds it.
QByteArray writtenUnitByUnit(const QString &text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i)
        out += settingsIniCodec()->fromUnicode(text.constData() + i, 1);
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

// QSettings decodes a value in pieces split at quotes and backslashes, and
// writes it back without what split it. Escaped bytes of two pieces that
// would form a whole character side by side get "\\-" (read as nothing)
// before the last of them; escaped bytes that form no whole character need
// nothing.
TEST(SettingsIniCodec, KeepsApartEscapedBytesThatWouldFormACharacter)
{
    const struct {
        const char *name;
        std::vector<std::string> pieces;
        std::string written;
    } cases[] = {
        {"a lead byte, then its continuations", {"\xE8", "\x9F\x9F"}, "\xE8\x9F\\-\x9F"},
        {"a two-byte sequence in two pieces", {"\xC3", "\xA9"}, "\xC3\\-\xA9"},
        {"a four-byte sequence cut before its last byte", {"\xF0\x9F\x98", "\x80z"}, "\xF0\x9F\x98\\-\x80z"},
        {"a sequence that is never whole", {"\xE8", "\x9F", "z"}, "\xE8\x9Fz"},
        {"pieces that join into nothing valid", {"\xE8", "\xE8"}, "\xE8\xE8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString read;
        for (const std::string &piece : c.pieces)
            read += settingsIniCodec()->toUnicode(piece.data(), static_cast<int>(piece.size()));
        const QByteArray written = writtenUnitByUnit(read);
        EXPECT_EQ(written, QByteArray::fromStdString(c.written));

        QString readBack;
        for (const QByteArray &piece : written.split('\\'))
            readBack += settingsIniCodec()->toUnicode(piece.startsWith('-') ? piece.mid(1) : piece);
        EXPECT_EQ(unitsOf(readBack), unitsOf(read));
    }
}

// QSettings writes some units of a value itself (\\r, \\"): the codec pairs a
// high half only with a low half that comes right after it in the value.
TEST(SettingsIniCodec, PairsAHighHalfOnlyWithTheLowHalfRightAfterIt)
{
    const QString text = QString::fromStdU16String(u"\xD83D\r\xDCFF");
    QByteArray written = settingsIniCodec()->fromUnicode(text.constData(), 1);
    written += "\\r";  // QSettings' own escape of the unit between
    written += settingsIniCodec()->fromUnicode(text.constData() + 2, 1);
    EXPECT_EQ(written, QByteArray("\xF0\x9F\\r\xFF"));
}

// A lone surrogate that carries no byte comes only from an escape in the
// file (\\xd83d). The codec cannot write it as it stands; the text such a
// value reads back as once written is the text the program reads.
TEST(SettingsIniCodec, TextAsSavedIsWhatTheWrittenValueReadsBackAs)
{
    const struct {
        const char *name;
        std::u16string text;
        std::vector<char16_t> asSaved;
    } cases[] = {
        {"letters and a character outside the BMP", u"a\u0431\U0001F600", {u'a', 0x0431, 0xD83D, 0xDE00}},
        {"an escaped byte", u"a\xDCA2", {u'a', 0xDCA2}},
        {"a lone high half at the end", u"a\xD83D", {u'a', 0xDCF0, 0xDC9F}},
        {"a lone high half before a letter", u"\xD83Dz", {0xDCF0, 0xDC9F, u'z'}},
        {"two high halves, the second one paired", u"\xD83D\xD83D\xDE00", {0xDCF0, 0xDC9F, 0xD83D, 0xDE00}},
        {"a lone low half that carries no byte", u"a\xDE00z", {u'a', u'?', u'z'}},
        {"a low half that carries no byte after an escaped byte", u"\xDCA2\xDC41", {0xDCA2, u'?'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromStdU16String(c.text);
        const QString asSaved = settingsIniTextAsSaved(text);
        EXPECT_EQ(unitsOf(asSaved), c.asSaved);
        const QByteArray written = writtenUnitByUnit(text);
        EXPECT_EQ(unitsOf(settingsIniCodec()->toUnicode(written)), c.asSaved);
        EXPECT_EQ(writtenUnitByUnit(asSaved), written);
    }
}

}  // namespace
