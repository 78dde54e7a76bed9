#pragma once
// Support for the tests of the workstation's pages.
#include "testing/workstation/workstation_process.h"

#include <QSignalSpy>
#include <QString>

#include <vector>

class QWidget;

namespace pagesupport {

// The workflows' test workstation (token process with the monitor, a
// database through the accessor, settings.ini beside the program), without
// the device-service helper; call once, at namespace scope. The GUI test
// main leaves the engine to it.
vlworkstationtest::Workstation *installPageWorkstation();

// Typed key by key as a keyboard layout with these letters would (QTest's
// own typing knows Latin letters only).
void typeText(QWidget *widget, const QString &text);
// The field emptied, then the text typed into it.
void retype(QWidget *field, const QString &text);

// The bool arguments of a signal's emissions, in order.
std::vector<bool> flags(const QSignalSpy &spy);

}  // namespace pagesupport
