#pragma once
#include <QString>

class QTextCodec;

// The text codec for raw envelope printing named by the Printer/RawEncoding
// setting. An empty name keeps `current`; an unknown name throws
// SettingsException with a hint at the names that work.
QTextCodec *rawPrintCodecFor(const QString &encodingName, QTextCodec *current);
