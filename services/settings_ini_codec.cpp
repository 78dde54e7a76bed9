#include "services/settings_ini_codec.h"

#include "services/utf8_sequence.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace {

// The low surrogates that carry a byte which is not UTF-8 (0x80..0xFF; a
// byte below 0x80 is always valid).
constexpr char16_t kEscapedByteBase = 0xDC00;

bool isEscapedByte(char16_t unit) { return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF; }

// The first two bytes of the character whose high half is `high`: the bits
// that half decides. A high half written without its low half is written
// as these.
std::array<uchar, 2> highHalfBytes(char16_t high)
{
    const char32_t top = QChar::surrogateToUcs4(high, 0xDC00);
    return {uchar(0xF0 | (top >> 18)), uchar(0x80 | ((top >> 12) & 0x3F))};
}

// QSettings reads a backslash before a character that names no escape as
// nothing: written between two bytes, it keeps them apart when they are read.
constexpr char kNothing[] = "\\-";

QString decodeKeepingEveryByte(const uchar *in, int length)
{
    QString out;
    out.reserve(length);
    for (int i = 0; i < length;) {
        const int sequence = utf8sequence::wellFormedLength(in + i, length - i);
        if (sequence == 0) {
            out += QChar(char16_t(kEscapedByteBase + in[i]));
            ++i;
            continue;
        }
        char32_t character = sequence == 1 ? in[i] : in[i] & (0x7F >> sequence);
        for (int k = 1; k < sequence; ++k)
            character = (character << 6) | (in[i + k] & 0x3F);
        if (QChar::requiresSurrogates(character)) {
            out += QChar(QChar::highSurrogate(character));
            out += QChar(QChar::lowSurrogate(character));
        } else {
            out += QChar(char16_t(character));
        }
        i += sequence;
    }
    return out;
}

// What the last calls on this thread wrote and a later call has to know;
// QSettings writes a file from one thread at a time.
struct WriteState {
    // Where the unit after the last one written lies. QSettings hands over
    // a value's units where the value holds them, and writes some of them
    // itself (escapes such as \r or \"): a call that goes on at this address
    // writes the very next unit, and its bytes follow the last ones directly.
    std::uintptr_t next = 0;
    // The high half whose first two bytes were written last.
    char16_t heldHighSurrogate = 0;
    // The escaped bytes written last, one after another (the last three).
    uchar escapedRun[3] = {};
    int escapedRunLength = 0;

    // True when `byte`, written right after the escaped bytes before it,
    // would complete a well-formed sequence of them. Bytes read as escaped
    // never form one where they stood side by side, but QSettings decodes a
    // value in pieces (split at quotes and backslashes), and a save drops
    // what kept two pieces apart: [Database] ConnectionString=\xE8"\x9F\x9F
    // read as three escaped bytes, its save \xE8\x9F\x9F as one character.
    bool wouldJoin(uchar byte) const
    {
        uchar bytes[4];
        for (int from = 0; from < escapedRunLength; ++from) {
            const int count = escapedRunLength - from + 1;
            std::copy(escapedRun + from, escapedRun + escapedRunLength, bytes);
            bytes[count - 1] = byte;
            if (utf8sequence::sequenceLength(bytes[0]) == count && utf8sequence::beginsWellFormed(bytes, count))
                return true;
        }
        return false;
    }
    void wroteEscaped(uchar byte)
    {
        if (escapedRunLength == 3) {
            std::copy(escapedRun + 1, escapedRun + 3, escapedRun);
            --escapedRunLength;
        }
        escapedRun[escapedRunLength++] = byte;
    }
    void wroteOther() { escapedRunLength = 0; }
};
thread_local WriteState written;

class SettingsIniCodec : public QTextCodec {
public:
    QByteArray name() const override { return "x-settings-ini-utf-8"; }
    // Registered codecs are found by MIB too: a number no IANA charset has.
    int mibEnum() const override { return -106; }

protected:
    // QSettings decodes each piece of a value at once, without a state; a
    // caller that decodes in pieces with a state gets Qt's UTF-8.
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override
    {
        if (state)
            return utf8()->toUnicode(in, length, state);
        return decodeKeepingEveryByte(reinterpret_cast<const uchar *>(in), length);
    }

    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *state) const override
    {
        QByteArray out;
        int i = 0;
        const bool goesOn = reinterpret_cast<std::uintptr_t>(in) == written.next;
        written.next = reinterpret_cast<std::uintptr_t>(in + length);
        if (!goesOn)
            written.wroteOther();
        const char16_t high = std::exchange(written.heldHighSurrogate, 0);
        if (high && goesOn && length > 0 && in[0].isLowSurrogate()) {
            const char32_t character = QChar::surrogateToUcs4(high, in[0].unicode());
            out += char(0x80 | ((character >> 6) & 0x3F));
            out += char(0x80 | (character & 0x3F));
            written.wroteOther();
            i = 1;
        }
        if (state)
            return out + utf8()->fromUnicode(in + i, length - i, state);

        // Unit by unit, as QSettings hands them over: a value written whole
        // gives the same bytes.
        for (; i < length; ++i) {
            const char16_t unit = in[i].unicode();
            if (QChar::isHighSurrogate(unit) && i + 1 < length && in[i + 1].isLowSurrogate()) {
                out += utf8()->fromUnicode(in + i, 2);
                written.wroteOther();
                ++i;
            } else if (QChar::isHighSurrogate(unit)) {
                // The high half alone: the bits it decides, the first two
                // bytes of the character; the last two follow with the low
                // half in the next call. Should no low half follow, the two
                // bytes read back as two escaped bytes, in the same value.
                for (const uchar byte : highHalfBytes(unit))
                    out += char(byte);
                written.wroteOther();
                written.heldHighSurrogate = i + 1 == length ? unit : 0;
            } else if (isEscapedByte(unit)) {
                const uchar byte = uchar(unit - kEscapedByteBase);
                if (written.wouldJoin(byte)) {
                    out += kNothing;
                    written.wroteOther();
                }
                out += char(byte);
                written.wroteEscaped(byte);
            } else if (QChar::isLowSurrogate(unit)) {
                out += '?';  // a low half that follows no high half and carries no byte
                written.wroteOther();
            } else {
                out += utf8()->fromUnicode(in + i, 1);
                written.wroteOther();
            }
        }
        return out;
    }

private:
    static QTextCodec *utf8()
    {
        static QTextCodec *const codec = QTextCodec::codecForName("UTF-8");
        return codec;
    }
};

}  // namespace

QString settingsIniTextAsSaved(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += unit;
            out += text[++i];
        } else if (unit.isHighSurrogate()) {
            // Its bytes as convertFromUnicode writes them, read back escaped.
            for (const uchar byte : highHalfBytes(unit.unicode()))
                out += QChar(char16_t(kEscapedByteBase + byte));
        } else if (unit.isLowSurrogate() && !isEscapedByte(unit.unicode())) {
            out += QChar('?');  // as convertFromUnicode writes it
        } else {
            out += unit;
        }
    }
    return out;
}

QTextCodec *settingsIniCodec()
{
    // Qt keeps every codec made until it shuts down, and deletes it then.
    static QTextCodec *const codec = new SettingsIniCodec;
    return codec;
}
