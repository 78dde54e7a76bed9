/*
 * Acts on the initialisation page with synthetic Qt mouse and key events and reads its tables back
 * through their models. Named widgets are looked up with widget<T>(), so a missing one ends in
 * std::runtime_error, as do a model of another type and an editor that will not open or close.
 * Editing a cell chains openEditor, typeText and dismissCompletion, and modal dialogs are answered
 * by steps given to a guitest::ModalDriver. Image files go to the folder of the current
 * PageWorkstation, so that must be installed first.
 */
#include "ui/tests/init_page/page_driver.h"

#include "testing/gui/modal_driver.h"
#include "testing/gui/screenshots.h"
#include "testing/gui/wait.h"
#include "testing/tokens/token_fixtures.h"
#include "ui/cert_table_model.h"
#include "ui/init_tokens_view.h"
#include "ui/crl_table_model.h"
#include "ui/split_button.h"
#include "ui/tests/init_page/page_workstation.h"
#include "ui/tests/table_setup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTest>

namespace pagetest {

// The point is 8 pixels in from the left edge at half the height, e.g. (8, 20) on a button 40
// pixels high, which stays clear of the right-hand end however wide the button is.
void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

void openMenu(SplitButton *button)
{
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Down);
}

void flip(QAbstractButton *switcher)
{
    QTest::mouseClick(switcher, Qt::LeftButton);
}

namespace {

template <typename Model>
Model &modelOf(QWidget &page, const char *viewName)
{
    // qobject_cast gives null both for a model of another class and for a view without a model, so
    // both end in the throw below.
    auto *model = qobject_cast<Model *>(widget<QTableView>(page, viewName)->model());
    if (!model)
        throw std::runtime_error(std::string(viewName) + " shows another model");
    return *model;
}

}  // namespace

CertTableModel &certModel(QWidget &page, const char *viewName)
{
    return modelOf<CertTableModel>(page, viewName);
}

CrlTableModel &crlModel(QWidget &page, const char *viewName)
{
    return modelOf<CrlTableModel>(page, viewName);
}

QStringList columnTexts(const QTableView *view, int column)
{
    QStringList texts;
    // A cell without display data adds an empty string, so list positions keep matching row
    // numbers.
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts << view->model()->index(row, column).data().toString();
    return texts;
}

QStringList certStatuses(QWidget &page, const char *viewName)
{
    const CertTableModel &model = certModel(page, viewName);
    QStringList statuses;
    // The status is written as its number: a row "CA" with status 2 becomes "CA=2".
    for (int i = 0; i < model.rowCount(); ++i)
        statuses << model.row(i).certificate.commonName + "=" + QString::number(model.row(i).status);
    return statuses;
}

void clickRemoveButton(QTableView *view, int row, int column)
{
    const QModelIndex index = view->model()->index(row, column);
    // The click position is in viewport coordinates, so the row has to be scrolled into view
    // before it is computed.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, uitest::removeButtonCentre(view, index));
}

void typeText(QWidget *widget, const QString &text)
{
    // The character travels as the event's text under Key_unknown, so letters without a Qt key
    // code, such as Cyrillic ones, arrive too.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void dismissCompletion(QLineEdit *edit)
{
    // As an operator does: the first Return closes the popup (the line edit
    // ignores it), a second one then reaches the editor.
    QCompleter *completer = edit->completer();
    // Without a visible popup no key is sent, so the caller's own Return is not doubled.
    if (completer && completer->popup() && completer->popup()->isVisible())
        QTest::keyClick(completer->popup(), Qt::Key_Return);
}

QLineEdit *openEditor(QTableView *view)
{
    // A closed editor can linger as a hidden child until its deferred deletion, hence the
    // visibility test.
    for (QLineEdit *edit : view->viewport()->findChildren<QLineEdit *>())
        if (edit->isVisible())
            return edit;
    return nullptr;
}

void closeEditor(QTableView *view)
{
    QLineEdit *editor = openEditor(view);
    if (!editor)
        throw std::runtime_error("no editor open on the table");
    QTest::keyClick(editor, Qt::Key_Escape);
}

void typeIntoCell(QTableView *view, const QModelIndex &index, const QString &text)
{
    // Scrolling comes first because visualRect depends on the scroll position.
    view->scrollTo(index);
    const QPoint centre = view->visualRect(index).center();
    // The first click makes the cell current, the double click opens its editor.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QLineEdit *editor = openEditor(view);
    if (!editor)
        throw std::runtime_error("no line edit opened on the cell");
    // With the old content selected, the first typed character replaces it; an empty text types
    // nothing, so the old content is still there when Return is pressed.
    editor->selectAll();
    typeText(editor, text);
    dismissCompletion(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits and closes the editor in a queued call.
    if (!guitest::waitUntil([view] { return openEditor(view) == nullptr; }))
        throw std::runtime_error("the cell's editor stays open");
}

QString settingsValue(const QString &key)
{
    QSettings settings(QString::fromStdString(PageWorkstation::settingsPath()), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.sync();
    const QVariant value = settings.value(key);
    // QSettings parses an unquoted value with commas as a list, so "a, b" comes back as "a|b"; a
    // missing key gives an empty string.
    return value.type() == QVariant::StringList ? value.toStringList().join('|') : value.toString();
}

}  // namespace pagetest

namespace pagetest {

void chooseThroughDialog(QWidget &page, const char *buttonName, const QString &path)
{
    auto *button = widget<QAbstractButton>(page, buttonName);
    if (!guitest::waitUntil([button] { return button->isEnabled(); }, 15000))
        throw std::runtime_error(std::string(buttonName) + " stays disabled");
    // The driver gets its step before the click, because a dialog run modally holds click() until
    // it is answered.
    guitest::ModalDriver driver;
    driver.chooseFile(path);
    click(button);
    if (!driver.waitDone())
        throw std::runtime_error("choosing " + path.toStdString() + ": " + driver.report());
}

QString firmwareImageFile(const std::string &name)
{
    return firmwareImageFile(name, vltokentest::FirmwareImageSpec{});
}

QString firmwareImageFile(const std::string &name, const vltokentest::FirmwareImageSpec &spec)
{
    const std::string path = PageWorkstation::current().files().file(name);
    // An existing file is returned as it is: a second call with the same name ignores its spec, so
    // different specs need different names.
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        const QByteArray image = vltokentest::makeSignedFirmwareImage(spec);
        vltest::writeFile(path, image.toStdString());
    }
    return QString::fromStdString(path);
}

void pictureAndAnswer(guitest::ModalDriver &driver, const QString &name, QString *text)
{
    // The step runs later, when the box appears, so `text` must still point to a live string then.
    // The picture and the text are taken before the click that closes the box, and a missing OK
    // button is reported through the returned string.
    driver.step(
        "a message box pictured as " + name, [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
        [](QWidget *) { return true; },
        [name, text](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            guitest::saveScreenshot(box, "init-page", name);
            if (text)
                *text = box->text();
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            if (!ok)
                return QString("the message box has no OK button");
            QTest::mouseClick(ok, Qt::LeftButton);
            return QString();
        });
}

void screenshot(InitTokensView &page, const QString &name)
{
    // The layout's hint follows the sizes it has just given out: grow until
    // it stays.
    for (int round = 0; round < 4; ++round) {
        // With a height of 997 and a hint of 1200, round one resizes to 1200 and round two finds
        // both equal and stops. If the hint still moves after four rounds, the picture is taken at
        // the last size.
        const int height = std::max(997, page.sizeHint().height());
        if (height == page.height())
            break;
        page.resize(985, height);
        QApplication::processEvents();
    }
    guitest::saveScreenshot(&page, "init-page", name);
}

}  // namespace pagetest
