/*
 * Tells DER from PEM by the first byte alone and converts between them as plain bytes, without
 * parsing the ASN.1 inside. The public functions only choose the armour lines; toPem and toDer do
 * the work.
 */
#include "token/pem_der.h"

#include "token/token_constants.h"

namespace {

// Also the character '0', yet Base64 of a SEQUENCE cannot be mistaken for DER: 0x30 >> 2 is 12, so
// its first letter is 'M'.
constexpr char kDerSequenceTag = 0x30;
constexpr int kPemLineLength = 64;

QByteArray toPem(const QByteArray &data, const QByteArray &begin, const QByteArray &end)
{
    if (data.isEmpty())
        return {};
    if (data.at(0) == kDerSequenceTag) {
        const QByteArray base64 = data.toBase64();
        QByteArray pem = begin + '\n';
        // Room for the line breaks: 100 Base64 characters make lines of 64 and 36, where 100 / 64
        // gives 1 break and the 2 adds the last line's and the one after the END line.
        pem.reserve(pem.size() + base64.size() + base64.size() / kPemLineLength + end.size() + 2);
        for (int at = 0; at < base64.size(); at += kPemLineLength)
            pem += base64.mid(at, kPemLineLength) + '\n';
        return pem + end + '\n';
    }
    if (data.startsWith(begin) || data.endsWith(end))
        return data;
    return begin + '\n' + data + end + '\n';
}

// '=' is left out on purpose of the set: fromBase64 decodes without padding, so "TUI=" and "TUI"
// give the same two bytes.
bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
           || c == '/';
}

QByteArray toDer(const QByteArray &data, const QByteArray &begin, const QByteArray &end)
{
    if (data.isEmpty() || data.at(0) == kDerSequenceTag)
        return data;
    const int beginAt = data.indexOf(begin);
    // The body ends at the END line that follows it: an END line in text
    // before the BEGIN line would otherwise leave the body empty.
    const int endAt = beginAt < 0 ? -1 : data.indexOf(end, beginAt + begin.size());
    // Text armoured as another type ends here too, since only the caller's own pair of lines is
    // searched for.
    if (beginAt < 0 || endAt < 0)
        return {};
    QByteArray base64;
    for (int i = beginAt + begin.size(); i < endAt; ++i) {
        if (isBase64Character(data.at(i)))
            base64 += data.at(i);
    }
    return QByteArray::fromBase64(base64);
}

}  // namespace

Encoding getEncoding(const QByteArray &data)
{
    // Checked before at(0), which needs at least one byte.
    if (data.isEmpty())
        throw std::runtime_error("getEncoding failed: no data");
    return data.at(0) == kDerSequenceTag ? Encoding::Der : Encoding::Pem;
}

QByteArray certificateToPem(const QByteArray &data)
{
    return toPem(data, QByteArray(tokenconst::kBeginCertificate), QByteArray(tokenconst::kEndCertificate));
}

QByteArray cmsToPem(const QByteArray &data)
{
    return toPem(data, QByteArray(tokenconst::kBeginCms), QByteArray(tokenconst::kEndCms));
}

QByteArray certificateToDer(const QByteArray &data)
{
    return toDer(data, QByteArray(tokenconst::kBeginCertificate), QByteArray(tokenconst::kEndCertificate));
}

QByteArray cmsToDer(const QByteArray &data)
{
    return toDer(data, QByteArray(tokenconst::kBeginCms), QByteArray(tokenconst::kEndCms));
}

QByteArray crlToDer(const QByteArray &data)
{
    return toDer(data, QByteArray(tokenconst::kBeginCrl), QByteArray(tokenconst::kEndCrl));
}
