/*
 * Checks UTF-8 from the lead byte on: sequenceLength() gives the expected length,
 * beginsWellFormed() tests the bytes present against it, and wellFormedLength() accepts a sequence
 * only when all of it is there.
 */
#include "services/utf8_sequence.h"

namespace utf8sequence {

int sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool beginsWellFormed(const uchar *in, int count)
{
    // in[0] is read before count is looked at, so one byte must be readable.
    const int length = sequenceLength(in[0]);
    if (length == 0 || count > length)
        return false;
    if (count >= 2) {
        // The second byte rules out overlong forms, surrogates and code points above U+10FFFF.
        const uchar lowest = in[0] == 0xE0 ? 0xA0 : in[0] == 0xF0 ? 0x90 : 0x80;
        // ED A0 would begin U+D800, and F4 90 would begin U+110000.
        const uchar highest = in[0] == 0xED ? 0x9F : in[0] == 0xF4 ? 0x8F : 0xBF;
        if (in[1] < lowest || in[1] > highest)
            return false;
    }
    for (int i = 2; i < count; ++i)
        if ((in[i] & 0xC0) != 0x80)
            return false;
    return true;
}

int wellFormedLength(const uchar *in, int left)
{
    const int length = sequenceLength(in[0]);
    return length > 0 && length <= left && beginsWellFormed(in, length) ? length : 0;
}

}  // namespace utf8sequence
