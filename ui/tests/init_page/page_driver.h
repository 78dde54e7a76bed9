#pragma once
// Driving and reading the initialisation page the way an operator does:
// widgets by their object names, clicks and keys only, tables read cell by
// cell. Throws std::runtime_error naming a widget that is not there.
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <stdexcept>
#include <string>

class CertTableModel;
class CrlTableModel;
class InitTokensView;
class QAbstractButton;
class QLineEdit;
class QTableView;
class SplitButton;

namespace guitest {
class ModalDriver;
}
namespace vltokentest {
struct FirmwareImageSpec;
}

namespace pagetest {

template <typename T>
T *widget(QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(name);
    if (!found)
        throw std::runtime_error(std::string("no widget ") + name + " on the page");
    return found;
}

// A left click in the button's middle (a split button's plain part).
void click(QAbstractButton *button);
// Opens a split button's menu with the Down key, as the keyboard does.
void openMenu(SplitButton *button);
// A click on a switch (press and release of the left button).
void flip(QAbstractButton *switcher);

// The model of a view, as the type it is.
CertTableModel &certModel(QWidget &page, const char *viewName);
CrlTableModel &crlModel(QWidget &page, const char *viewName);

// The display texts of a column, row by row.
QStringList columnTexts(const QTableView *view, int column);
// The statuses of a certificate table's rows, with their common names:
// "name=status".
QStringList certStatuses(QWidget &page, const char *viewName);

// Clicks the remove button of a row (the column that holds them).
void clickRemoveButton(QTableView *view, int row, int column);
// Types the text into the widget key by key, as a keyboard layout with its
// letters would (QTest's own typing knows Latin letters only).
void typeText(QWidget *widget, const QString &text);
// Closes the completion popup of a line edit, if it shows one (on a window
// system it takes the keys, Return included), with Return.
void dismissCompletion(QLineEdit *edit);
// The line edit open on a cell of the view; null when none is open.
QLineEdit *openEditor(QTableView *view);
// Presses Escape in the open editor of the view (there must be one).
void closeEditor(QTableView *view);
// Double-clicks a cell, types the text into its editor and presses Return.
void typeIntoCell(QTableView *view, const QModelIndex &index, const QString &text);

// The settings.ini beside the program, as a plain reader sees it.
QString settingsValue(const QString &key);

// Waits until the button is enabled (a running check holds some back),
// clicks it, chooses the file in the open-file dialog it shows and waits
// until the dialog has gone; throws with the driver's report when the
// dialog did not come.
void chooseThroughDialog(QWidget &page, const char *buttonName, const QString &path);

// A signed firmware image file in the workstation's folder (made once per name).
QString firmwareImageFile(const std::string &name);
QString firmwareImageFile(const std::string &name, const vltokentest::FirmwareImageSpec &spec);

// Answers the next message box with OK, after its picture was saved as
// build/screenshots/init-page/<name>.png; `text` gets the box's text.
void pictureAndAnswer(guitest::ModalDriver &driver, const QString &name, QString *text = nullptr);

// The page grown to the height its open sections need (as the main window
// lets it grow), then its picture saved as build/screenshots/init-page/<name>.png.
void screenshot(InitTokensView &page, const QString &name);

}  // namespace pagetest
