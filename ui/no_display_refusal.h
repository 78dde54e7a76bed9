#pragma once
// The workstation is a window. Where the caller named no X or Wayland
// display and chose no Qt platform (QT_QPA_PLATFORM, or a "-platform"
// value as qt_platform_arguments.h reads the arguments), Qt could only
// abort with words of its own; the start is refused before the application
// object exists, with a word on how to run the workstation there instead.
// A platform the caller chose is theirs: Qt says itself if it needs a
// display after all.
#include <QProcessEnvironment>

// argv[0] is the program.
bool lacksDisplay(const QProcessEnvironment &environment, int argc, const char *const *argv);

// Tells the operator on standard error how to run the workstation without
// a display of their own.
void reportNoDisplay();
