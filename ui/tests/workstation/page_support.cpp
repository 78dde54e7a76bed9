/*
 * Installs the workstation the page tests run against, types into widgets by sending them events
 * directly, so the text is in place when the call returns, and turns recorded signals into plain
 * values.
 */
#include "ui/tests/workstation/page_support.h"

#include "testing/gui/test_main_options.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

namespace pagesupport {

vlworkstationtest::Workstation *installPageWorkstation()
{
    guitest::leaveEngineToTheProgram();
    vlworkstationtest::WorkstationOptions options;
    options.startDeviceService = false;
    return vlworkstationtest::installWorkstation(options);
}

void typeText(QWidget *widget, const QString &text)
{
    for (const QChar character : text) {
        // The letter travels as the event's text; the key code stays unknown, so characters
        // without a Qt key work too.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &release);
    }
}

void retype(QWidget *field, const QString &text)
{
    field->setFocus();
    // With everything selected, the single Delete below empties a line edit and leaves the cursor
    // at its start.
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    typeText(field, text);
}

std::vector<bool> flags(const QSignalSpy &spy)
{
    std::vector<bool> out;
    // Needs a signal with at least one argument; no emissions give an empty vector.
    for (const QList<QVariant> &call : spy)
        out.push_back(call.at(0).toBool());
    return out;
}

}  // namespace pagesupport
