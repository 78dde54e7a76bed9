#pragma once
// The style sheets of the resource bundle, as the windows and dialogs that
// set them read them.
#include <QString>

// The file read whole and taken as UTF-8 text up to its first zero byte;
// empty when it cannot be read.
QString readStyleSheet(const QString &path);
