#pragma once
// The text codec settings.ini is read and written with: UTF-8 that keeps
// whatever bytes a value holds, characters outside the Basic Multilingual
// Plane and bytes that are not UTF-8 alike.
#include <QTextCodec>

// QSettings hands its codec a value one UTF-16 unit at a time, so a character
// outside the BMP reaches it as two lone surrogates, which Qt's own UTF-8
// codec would drop: a save would lose every such character of every value
// it writes back, the database connection string included. This codec
// writes the first two bytes of the character for its high half and the
// last two for its low half.
//
// A byte that is no part of a well-formed UTF-8 sequence (a file edited in a
// legacy encoding, a typo) reads as the lone low surrogate U+DC80..U+DCFF
// that carries it, and such a surrogate is written as its byte again, so a
// save keeps the administrator's bytes instead of turning them into U+FFFD.
// Where escaped bytes written one after another would form a whole
// character (they came from pieces of a value that a quote or an escape kept
// apart), "\-", which QSettings reads as nothing, goes before the last of
// them. Qt's own decoder would also drop a byte-order mark at the start of
// every piece of a value; here U+FEFF is a character like any other.
QTextCodec *settingsIniCodec();

// The text a value reads back as once QSettings has written it through this
// codec: the text itself, but for a lone surrogate that carries no byte,
// which only an escape in the file can give (\xd83d): a lone high half
// reads back as the two bytes written for it, escaped, and a lone low half
// as '?'.
QString settingsIniTextAsSaved(const QString &text);
