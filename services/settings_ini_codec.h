#pragma once
// The text codec settings.ini is read and written with: UTF-8, whole
// characters outside the Basic Multilingual Plane included.
#include <QTextCodec>

// QSettings hands its codec a value one UTF-16 unit at a time, so a character
// outside the BMP reaches it as two lone surrogates, which Qt's own UTF-8
// codec drops: a save lost every such character of every value it wrote
// back, the database connection string included. This codec writes the
// first two bytes of the character for its high half and the last two for
// its low half. Reading is Qt's UTF-8.
QTextCodec *settingsIniCodec();
