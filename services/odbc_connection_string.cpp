#include "services/odbc_connection_string.h"

#include <QByteArray>

#include <algorithm>
#include <optional>

namespace {

// One KEY=value pair of a connection string; the value runs from
// valueStart to valueEnd (exclusive), braces included.
struct ConnectionAttribute {
    QString key;
    int valueStart = 0;
    int valueEnd = 0;
    bool braced = false;
};

// The end of a braced value starting at `open`: just past its closing
// brace ("}}" inside is a brace of the value), or the end of the text.
int bracedValueEnd(const QString &text, int open)
{
    for (int at = open + 1; at < text.size(); ++at) {
        if (text.at(at) != QLatin1Char('}'))
            continue;
        if (at + 1 < text.size() && text.at(at + 1) == QLatin1Char('}')) {
            ++at;
            continue;
        }
        return at + 1;
    }
    return text.size();
}

// The first pair whose key is `key` (case-insensitive, as the driver
// manager and the drivers compare keys).
std::optional<ConnectionAttribute> firstAttribute(const QString &text, const QString &key)
{
    int at = 0;
    while (at < text.size()) {
        const int separator = text.indexOf(QLatin1Char(';'), at);
        const int equals = text.indexOf(QLatin1Char('='), at);
        if (equals < 0)
            return std::nullopt;
        if (separator >= 0 && separator < equals) {
            at = separator + 1;  // a part without a value
            continue;
        }
        ConnectionAttribute attribute;
        attribute.key = text.mid(at, equals - at).trimmed();
        attribute.valueStart = equals + 1;
        attribute.braced = attribute.valueStart < text.size() && text.at(attribute.valueStart) == QLatin1Char('{');
        const int end = attribute.braced ? bracedValueEnd(text, attribute.valueStart)
                                         : text.indexOf(QLatin1Char(';'), attribute.valueStart);
        attribute.valueEnd = end < 0 ? text.size() : end;
        if (attribute.key.compare(key, Qt::CaseInsensitive) == 0)
            return attribute;
        const int next = text.indexOf(QLatin1Char(';'), attribute.valueEnd);
        if (next < 0)
            return std::nullopt;
        at = next + 1;
    }
    return std::nullopt;
}

QString valueOf(const QString &text, const ConnectionAttribute &attribute)
{
    QString value = text.mid(attribute.valueStart, attribute.valueEnd - attribute.valueStart);
    if (attribute.braced && value.endsWith(QLatin1Char('}')))
        value = value.mid(1, value.size() - 2);
    return value;
}

bool isAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The path's bytes as the file system has them: UTF-8, but for a byte that
// settings.ini held outside any UTF-8 sequence (a folder named in a legacy
// encoding), which its codec reads as the lone surrogate U+DC80..U+DCFF
// carrying it, and which toUtf8() would turn into '?', another file's name.
QByteArray pathBytes(const QString &text)
{
    QByteArray bytes;
    for (int at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        const bool pair = c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
        if (pair) {
            bytes += text.mid(at, 2).toUtf8();
            ++at;
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            bytes += char(c.unicode() - 0xDC00);
        } else {
            bytes += QString(c).toUtf8();
        }
    }
    return bytes;
}

// Only the bytes beyond ASCII: the URI's own syntax stays as written.
QString encodeBeyondAscii(const QString &uri)
{
    QString encoded;
    for (const char byte : pathBytes(uri)) {
        const QByteArray one(1, byte);
        encoded += QString::fromLatin1(uchar(byte) < 0x80 ? one : one.toPercentEncoding());
    }
    return encoded;
}

bool isSqliteDriver(const QString &text)
{
    const std::optional<ConnectionAttribute> driver = firstAttribute(text, QStringLiteral("DRIVER"));
    return driver && valueOf(text, *driver).contains(QLatin1String("sqlite"), Qt::CaseInsensitive);
}

QString sqliteUri(const QString &path)
{
    const QString encoded = QString::fromLatin1(pathBytes(path).toPercentEncoding("/"));
    return (path.startsWith(QLatin1Char('/')) ? QStringLiteral("file://") : QStringLiteral("file:")) + encoded;
}

}  // namespace

QString odbcConnectionString(QString written)
{
    if (!written.contains(QLatin1String("DRIVER=")))
        written.prepend(QLatin1String("DRIVER={SQL Server};"));
    if (!isSqliteDriver(written))
        return written;
    const std::optional<ConnectionAttribute> database = firstAttribute(written, QStringLiteral("Database"));
    // The SQLite driver takes braces as part of the name: such a value
    // names no file either way.
    if (!database || database->braced)
        return written;
    const QString path = valueOf(written, *database);
    if (isAscii(path))
        return written;
    const QString uri = path.startsWith(QLatin1String("file:")) ? encodeBeyondAscii(path) : sqliteUri(path);
    return written.replace(database->valueStart, database->valueEnd - database->valueStart, uri);
}
