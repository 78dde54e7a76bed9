/*
 * Looks up the printer's text encoding by name; QTextCodec owns the codec it returns, so the
 * caller must not delete it.
 */
#include "services/raw_print_codec.h"

#include "services/exceptions.h"

#include <QTextCodec>

QTextCodec *rawPrintCodecFor(const QString &encodingName, QTextCodec *current)
{
    if (encodingName.isEmpty())
        return current;
    QTextCodec *codec = QTextCodec::codecForName(encodingName.toUtf8());
    if (!codec)
        throw SettingsException("Неизвестная кодировка принтера в settings.ini\n"
                                "Используйте: IBM866, Windows-1251, UTF-8, UTF-16");
    return codec;
}
