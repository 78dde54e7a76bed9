#include "services/settings_ini_codec.h"

#include <utility>

namespace {

// The high half whose first two bytes were written by the last call on this
// thread; QSettings writes a file from one thread at a time.
thread_local char16_t heldHighSurrogate = 0;

class SettingsIniCodec : public QTextCodec {
public:
    QByteArray name() const override { return "x-settings-ini-utf-8"; }
    // Registered codecs are found by MIB too: a number no IANA charset has.
    int mibEnum() const override { return -106; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override
    {
        return utf8()->toUnicode(in, length, state);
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
        // A high half without its low one (none follows in this call):
        // the bits it decides. Should no low half follow at all, the two
        // bytes read back as one replacement character, in the same value.
        const bool holdLast = !state && length > 0 && in[length - 1].isHighSurrogate();
        if (holdLast)
            --length;
        out += utf8()->fromUnicode(in, length, state);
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
