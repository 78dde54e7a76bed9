#pragma once
// The platform names Qt 5.15 may take from a program's arguments.
//
// Qt reads its platform options in one pass over argv, before any other
// option of its own is taken out of it. A word that starts with '-' (or
// "--", read as '-') and is one of these options takes the next word as
// its value, whatever that word looks like:
//     -platform  -platformpluginpath  -platformtheme
//     -qwindowgeometry  -qwindowicon  -qwindowtitle
//     -geometry  -icon  -title   (only while the platform chosen so far,
//                                  QT_QPA_PLATFORM's or an earlier
//                                  -platform value, starts with "xcb")
// Every other word is skipped, "--" too: no word ends the options.
// "-platform=NAME" is no option of Qt's. Without QT_QPA_PLATFORM the
// platform chosen so far depends on the session (XDG_SESSION_TYPE and how
// Qt was built), so -geometry, -icon and -title are then read both ways.
#include <QByteArray>
#include <QList>

// Every value a "-platform" argument may give Qt, in the order of argv.
// `environment` is QT_QPA_PLATFORM's value; argv[0] is the program.
QList<QByteArray> qtPlatformArguments(const QByteArray &environment, int argc, const char *const *argv);
