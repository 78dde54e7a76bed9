#include "services/settings_ini_codec.h"

#include <utility>

namespace {

// The low surrogates that carry a byte which is not UTF-8 (0x80..0xFF; a
// byte below 0x80 is always valid).
constexpr char16_t kEscapedByteBase = 0xDC00;

bool isEscapedByte(char16_t unit) { return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF; }

// The length of the well-formed UTF-8 sequence at the start of `in` (no
// overlong form, no surrogate, nothing above U+10FFFF), or 0.
int wellFormedLength(const uchar *in, int left)
{
    const uchar lead = in[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar secondMin = 0x80, secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondMin = 0xA0;
        if (lead == 0xED)
            secondMax = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondMin = 0x90;
        if (lead == 0xF4)
            secondMax = 0x8F;
    } else {
        return 0;
    }
    if (left < length || in[1] < secondMin || in[1] > secondMax)
        return 0;
    for (int i = 2; i < length; ++i)
        if ((in[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

QString decodeKeepingEveryByte(const uchar *in, int length)
{
    QString out;
    out.reserve(length);
    for (int i = 0; i < length;) {
        const int sequence = wellFormedLength(in + i, length - i);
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

// The high half whose first two bytes were written by the last call on this
// thread; QSettings writes a file from one thread at a time.
thread_local char16_t heldHighSurrogate = 0;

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
        const char16_t high = std::exchange(heldHighSurrogate, 0);
        if (high && length > 0 && in[0].isLowSurrogate()) {
            const char32_t character = QChar::surrogateToUcs4(high, in[0].unicode());
            out += char(0x80 | ((character >> 6) & 0x3F));
            out += char(0x80 | (character & 0x3F));
            ++in;
            --length;
        }
        if (state)
            return out + utf8()->fromUnicode(in, length, state);

        // A low half that follows no high half and carries a byte: the byte.
        int run = 0;
        for (int i = 0; i < length; ++i) {
            if (!isEscapedByte(in[i].unicode()) || (i > 0 && in[i - 1].isHighSurrogate()))
                continue;
            out += utf8()->fromUnicode(in + run, i - run);
            out += char(in[i].unicode() - kEscapedByteBase);
            run = i + 1;
        }
        in += run;
        length -= run;

        // A high half without its low one (none follows in this call):
        // the bits it decides. Should no low half follow at all, the two
        // bytes read back as two escaped bytes, in the same value.
        const bool holdLast = length > 0 && in[length - 1].isHighSurrogate();
        if (holdLast)
            --length;
        out += utf8()->fromUnicode(in, length);
        if (holdLast) {
            const char16_t last = in[length].unicode();
            const char32_t top = QChar::surrogateToUcs4(last, 0xDC00);
            out += char(0xF0 | (top >> 18));
            out += char(0x80 | ((top >> 12) & 0x3F));
            heldHighSurrogate = last;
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

QTextCodec *settingsIniCodec()
{
    // Qt keeps every codec made until it shuts down, and deletes it then.
    static QTextCodec *const codec = new SettingsIniCodec;
    return codec;
}
