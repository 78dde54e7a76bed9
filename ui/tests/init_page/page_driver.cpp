#include "ui/tests/init_page/page_driver.h"

#include "ui/cert_table_model.h"
#include "ui/crl_table_model.h"
#include "ui/split_button.h"
#include "ui/tests/init_page/page_workstation.h"
#include "ui/tests/table_setup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTest>

namespace pagetest {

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
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts << view->model()->index(row, column).data().toString();
    return texts;
}

QStringList certStatuses(QWidget &page, const char *viewName)
{
    const CertTableModel &model = certModel(page, viewName);
    QStringList statuses;
    for (int i = 0; i < model.rowCount(); ++i)
        statuses << model.row(i).certificate.commonName + "=" + QString::number(model.row(i).status);
    return statuses;
}

void clickRemoveButton(QTableView *view, int row, int column)
{
    const QModelIndex index = view->model()->index(row, column);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, uitest::removeButtonCentre(view, index));
}

void typeIntoCell(QTableView *view, const QModelIndex &index, const QString &text)
{
    view->scrollTo(index);
    const QPoint centre = view->visualRect(index).center();
    // The first click makes the cell current, the double click opens its editor.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    if (!editor)
        throw std::runtime_error("no line edit opened on the cell");
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
}

QString settingsValue(const QString &key)
{
    QSettings settings(QString::fromStdString(PageWorkstation::settingsPath()), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.sync();
    const QVariant value = settings.value(key);
    return value.type() == QVariant::StringList ? value.toStringList().join('|') : value.toString();
}

}  // namespace pagetest
