/*
 * Converts between business-system rows and the Windows-1251 list text. Writing checks each row,
 * joins it with BusinessSystem::toLine and encodes it under the header line; reading decodes the
 * whole text, splits it into lines and parses each into a row. A value that could not survive the
 * round trip is refused on writing, because the reader has no way to unescape separators.
 */
#include "files/business_system_list.h"

#include <QTextCodec>

#include <stdexcept>

namespace {

const char kListHeader[] = "ICMSC\r\n";
const char kLineEnd[] = "\r\n";
constexpr int kFieldCount = 4;

QTextCodec &windows1251()
{
    // Looked up once; if the codec is missing, the pointer stays null and each call throws.
    static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
    if (!codec)
        throw std::runtime_error("Windows-1251 codec is not available");
    return *codec;
}

// A separator inside a value would shift the fields when the line is read back.
bool holdsSeparator(const QString &value)
{
    return value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('\r'))
           || value.contains(QLatin1Char('\n'));
}

QByteArray encodeRow(const BusinessSystem &row, int rowNumber)
{
    const auto refuse = [rowNumber] {
        throw std::runtime_error(QStringLiteral("Недопустимый символ в строке %1 списка бизнес-систем")
                                     .arg(rowNumber)
                                     .toStdString());
    };
    // The values are checked before joining, since the finished line holds separators of its own.
    for (const QString *value : {&row.name, &row.internetAddress, &row.tlsServer, &row.clientType}) {
        if (holdsSeparator(*value))
            refuse();
    }
    const QString line = row.toLine();
    QTextCodec::ConverterState state;
    const QByteArray encoded = windows1251().fromUnicode(line.constData(), line.size(), &state);
    // The codec writes '?' for what it cannot represent and only counts it.
    if (state.invalidChars != 0)
        refuse();
    return encoded;
}

}  // namespace

QByteArray businessSystemListText(const std::vector<BusinessSystem> &rows)
{
    if (rows.empty())
        return {};
    QByteArray text(kListHeader);
    // Rows are numbered from 1 in error messages, so index 0 is reported as row 1.
    for (size_t i = 0; i < rows.size(); ++i)
        text += encodeRow(rows[i], static_cast<int>(i) + 1) + kLineEnd;
    return text;
}

BusinessSystem parseBusinessSystemLine(const QString &line)
{
    // Empty parts are kept so that later fields hold their places: "A;;C;2;" gives "A", "", "C",
    // "2" and a last empty part.
    const QStringList parts = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (parts.size() < kFieldCount)
        throw std::runtime_error(
            "Не удалось разобрать формат файла конфигурации: количество частей в строке меньше "
            + std::to_string(kFieldCount));
    BusinessSystem system;
    system.name = parts.at(0);
    system.internetAddress = parts.at(1);
    system.tlsServer = parts.at(2);
    system.clientType = parts.at(3);
    return system;
}

void appendBusinessSystemListText(const QByteArray &text, std::vector<BusinessSystem> &rows)
{
    const QStringList lines = windows1251().toUnicode(text).split(QLatin1String(kLineEnd), Qt::KeepEmptyParts);
    // Starts at 1 to pass over the header. The final CR LF leaves an empty last piece, which the
    // check below drops; an empty text gives a single piece and so no rows.
    for (int i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty())
            rows.push_back(parseBusinessSystemLine(lines.at(i)));
    }
}
