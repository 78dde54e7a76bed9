// The hover-row view and the delegates, driven by QTest input on the tables
// as the pages set them up.
#include "testing/gui/show.h"
#include "testing/gui/wait.h"
#include "testing/temp_dir.h"
#include "token/certificate.h"
#include "ui/check_box_column_delegate.h"
#include "ui/client_type_combo_box_column_delegate.h"
#include "ui/completer_column_delegate.h"
#include "ui/highlight_row_delegate.h"
#include "ui/tests/table_fixtures.h"
#include "ui/tests/table_setup.h"
#include "ui/tests/test_settings.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using uitest::tableFixturePath;

namespace {

// Moves the pointer through the window, as the platform delivers it
// (QTest::mouseMove on a widget would warp the X pointer instead).
void moveTo(QWidget *widget, const QPoint &pos)
{
    // The event goes to the native window, so the position is translated into the window's
    // coordinates. The widget must be shown first, as a window has no handle before that.
    QWidget *window = widget->window();
    QTest::mouseMove(window->windowHandle(), widget->mapTo(window, pos));
    QCoreApplication::processEvents();
}

// Records the state each cell of its column is painted with.
class StateRecorder : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The state is noted before the base class paints, so it is what the view and its read-only
    // mode handed over.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        states << option.state;
        QStyledItemDelegate::paint(painter, option, index);
    }
    // Mutable because paint is const and still has to add to the list. A cell painted twice leaves
    // two entries.
    mutable QList<QStyle::State> states;
};

// --- hover ------------------------------------------------------------------

class HoverTest : public ::testing::Test {
protected:
    // The cells stay empty, so the pixel in the middle of one shows its background and no text. A
    // view that does not become active fails here, and the test body is then not run.
    void SetUp() override
    {
        model.setRowCount(5);
        model.setColumnCount(3);
        delegate = new HighlightRowDelegate(&view, &view);
        view.setItemDelegate(delegate);
        view.setModel(&model);
        view.resize(400, 300);
        ASSERT_TRUE(guitest::showActive(&view));
    }
    // Renders the viewport anew on each call, so a change of the hover row shows without waiting
    // for a repaint on screen.
    QColor cellColour(int row, int column)
    {
        const QRect cell = view.visualRect(model.index(row, column));
        return view.viewport()->grab().toImage().pixelColor(cell.center());
    }

    QStandardItemModel model;
    HighlightHoverRowTableView view;
    HighlightRowDelegate *delegate;
    QSignalSpy over{&view, &HighlightHoverRowTableView::mouseOverCell};
    QSignalSpy left{&view, &HighlightHoverRowTableView::mouseLeaveCell};
};

TEST_F(HoverTest, TheRowUnderThePointerIsHighlighted)
{
    // Taken before the pointer moves, as the reference for "not highlighted"; the actual colour
    // depends on the style and palette.
    const QColor plain = cellColour(3, 0);
    moveTo(view.viewport(), view.visualRect(model.index(3, 1)).center());
    ASSERT_TRUE(guitest::waitUntil([&] { return !over.isEmpty(); }));
    EXPECT_EQ(over.last()[0].toModelIndex(), model.index(3, 1));
    EXPECT_EQ(delegate->hoverRow(), 3);
    // The pointer is over column 1, but the highlight must span the row.
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(cellColour(3, column), QColor(240, 239, 235)) << column;
    EXPECT_EQ(cellColour(2, 0), plain);

    // Straight on to row 1: row 3 loses its highlight.
    moveTo(view.viewport(), view.visualRect(model.index(1, 2)).center());
    EXPECT_EQ(delegate->hoverRow(), 1);
    EXPECT_EQ(cellColour(3, 0), plain);
    EXPECT_EQ(cellColour(1, 0), QColor(240, 239, 235));

    // Onto the header: the viewport is left.
    moveTo(view.horizontalHeader(), QPoint(10, 5));
    ASSERT_TRUE(guitest::waitUntil([&] { return !left.isEmpty(); }));
    // The signal names the cell that was left, not the place the pointer went to. A hover row of
    // -1 then means that no row is highlighted.
    EXPECT_EQ(left.last()[0].toModelIndex().row(), 1);
    EXPECT_EQ(delegate->hoverRow(), -1);
    EXPECT_EQ(cellColour(1, 0), plain);
}

TEST_F(HoverTest, ADisabledViewTracksNothing)
{
    // The pointer enters a cell and leaves for the header as in the test above, so both signals
    // would have had their occasion.
    view.setEnabled(false);
    moveTo(view.viewport(), view.visualRect(model.index(2, 1)).center());
    moveTo(view.horizontalHeader(), QPoint(10, 5));
    EXPECT_TRUE(over.isEmpty());
    EXPECT_TRUE(left.isEmpty());
    EXPECT_EQ(delegate->hoverRow(), -1);
}

TEST_F(HoverTest, ReadOnlyAddsTheStateToEveryCell)
{
    auto *recorder = new StateRecorder(&view);
    view.setItemDelegateForColumn(1, recorder);
    EXPECT_FALSE(view.isReadOnly());
    view.setReadOnly(true);
    EXPECT_TRUE(view.isReadOnly());
    // grab paints at once, without a shown window or an event loop, and so fills the recorder
    // before the next line reads it.
    view.grab();
    ASSERT_FALSE(recorder->states.isEmpty());
    for (QStyle::State state : recorder->states) {
        EXPECT_TRUE(state & QStyle::State_ReadOnly);
        EXPECT_TRUE(state & QStyle::State_Enabled) << "the base view keeps cells enabled";
    }
}

// BsTableView and FirmwareTableView draw a read-only table disabled as well.
TEST(ReadOnlyViews, AreDrawnDisabled)
{
    // Both arguments are the same view, once as the table that paints and once as the class with
    // the read-only switch. The recorder on column 1 sees the state after the view has adjusted
    // it.
    auto check = [](QTableView *view, HighlightHoverRowTableView *hover) {
        auto *recorder = new StateRecorder(view);
        view->setItemDelegateForColumn(1, recorder);
        view->resize(500, 200);
        view->grab();
        // Inside a lambda a failed ASSERT leaves the lambda alone; the test goes on with the next
        // view.
        ASSERT_FALSE(recorder->states.isEmpty());
        EXPECT_TRUE(recorder->states.last() & QStyle::State_Enabled);
        // Cleared so that the loop below sees only cells painted after the switch to read-only.
        // The states from before are enabled and would fail it.
        recorder->states.clear();
        hover->setReadOnly(true);
        view->grab();
        ASSERT_FALSE(recorder->states.isEmpty());
        for (QStyle::State state : recorder->states) {
            EXPECT_TRUE(state & QStyle::State_ReadOnly);
            EXPECT_FALSE(state & QStyle::State_Enabled);
        }
    };
    BsTableModel systems;
    // Two rows, because the recorder is called only for cells that exist.
    systems.insertRows(0, 2);
    BsTableView bsView;
    bsView.setModel(&systems);
    check(&bsView, &bsView);

    vltest::TempDir dir;
    const std::string path = dir.file("image.bin");
    FirmawareTableModel images;
    FirmwareTableView firmwareView;
    firmwareView.setModel(&images);
    QStandardItemModel stand(2, 2);
    firmwareView.setModel(&stand);
    check(&firmwareView, &firmwareView);
}

// --- check boxes --------------------------------------------------------------

class CheckBoxTest : public ::testing::Test {
protected:
    // Rows 0 and 1 are ordinary and start with the install box checked; row 2 is archived and
    // starts unchecked.
    void SetUp() override
    {
        for (const char *name : {"ca", "ca2", "root"}) {
            Certificate certificate = Certificate::fromFileData(uitest::tableFixture(std::string(name) + ".pem"));
            certificate.archived = std::string(name) == "root";
            model.addCertificate(certificate, false);
        }
        uitest::setUpCertTable(&view, &model);
        view.resize(600, 200);
        ASSERT_TRUE(guitest::showActive(&view));
    }
    // Clicks the middle of the cell, where the box is drawn, or dx pixels to its right; a negative
    // dx goes left.
    void clickAt(int row, int column, int dx = 0)
    {
        QPoint centre = view.visualRect(model.index(row, column)).center();
        centre.rx() += dx;
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre);
    }
    bool install(int row) const { return model.row(row).certificate.install; }

    uitest::TestSettings settings;
    CertTableModel model{settings};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
    CertTableView view;
    // Counts the changes that came through the model, so a test can tell an ignored click from one
    // that toggled twice.
    QSignalSpy used{&model, &CertTableModel::useStateChanged};
};

// Starts from a checked box: two clicks bring it back to where it was, and the count of 2 shows
// that both had an effect.
TEST_F(CheckBoxTest, APressInsideTheBoxToggles)
{
    ASSERT_TRUE(install(0));
    clickAt(0, CertTableModel::InstallColumn);
    EXPECT_FALSE(install(0));
    clickAt(0, CertTableModel::InstallColumn);
    EXPECT_TRUE(install(0));
    EXPECT_EQ(used.count(), 2);
}

TEST_F(CheckBoxTest, APressBesideTheBoxChangesNothing)
{
    // Half the width less 4 pixels lands just inside the left edge. In a column 60 wide the shift
    // is 26 from the middle, about 4 pixels from the edge: still the same cell, but outside the
    // box.
    const int beside = view.columnWidth(CertTableModel::InstallColumn) / 2 - 4;
    clickAt(0, CertTableModel::InstallColumn, -beside);
    EXPECT_TRUE(install(0));
    EXPECT_EQ(used.count(), 0);
}

// Fusion draws a box from the option's palette alone, whatever its enabled
// state: a box that ignores presses must look it.
TEST_F(CheckBoxTest, BoxesThatIgnorePressesAreDrawnDisabled)
{
    const auto box = [this](int row) {
        return view.viewport()->grab(view.visualRect(model.index(row, CertTableModel::InstallColumn))).toImage();
    };
    // Row 0 is unchecked first so that it matches the archived row in its check state. What
    // differs between the two pictures is then the greying, not the tick.
    model.setData(model.index(0, CertTableModel::InstallColumn), false);
    ASSERT_FALSE(install(2));
    EXPECT_TRUE(box(0) != box(2)) << "an archived row's box, unchecked as the row above's, is greyed";

    // Row 1 in its normal state, the reference for the three comparisons below; the last one shows
    // that the box recovers when the pass ends.
    const QImage checkable = box(1);
    view.setReadOnly(true);
    EXPECT_TRUE(box(1) != checkable) << "read-only";
    view.setReadOnly(false);
    model.beginChecking();
    EXPECT_TRUE(box(1) != checkable) << "during a pass";
    model.endChecking();
    EXPECT_TRUE(box(1) == checkable);
}

TEST_F(CheckBoxTest, ArchivedAndReadOnlyRowsIgnorePresses)
{
    clickAt(2, CertTableModel::InstallColumn);
    EXPECT_FALSE(install(2)) << "archived: not user-checkable";
    // The archived column shows a state but is not a switch, even on a row whose install box can
    // be clicked.
    clickAt(0, CertTableModel::ArchivedColumn);
    EXPECT_FALSE(model.row(0).certificate.archived);
    view.setReadOnly(true);
    clickAt(1, CertTableModel::InstallColumn);
    EXPECT_TRUE(install(1));
    EXPECT_EQ(used.count(), 0);
}

// --- remove buttons -------------------------------------------------------------

class RemoveButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"ca_crl_1.pem", "ca_crl_2.pem", "root_crl_a.pem"})
            model.addFromFile(tableFixturePath(name));
        // The set-up helper returns the remove delegate, whose signals the tests listen to;
        // deleting goes through it and not through the view.
        remove = uitest::setUpCrlTable(&view, &model);
        view.resize(600, 200);
        ASSERT_TRUE(guitest::showActive(&view));
    }
    // Aims at the button's own centre as the helper works it out, because a click elsewhere in the
    // cell is ignored.
    void press(int row)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                          uitest::removeButtonCentre(&view, model.index(row, CrlTableModel::RemoveColumn)));
    }

    CrlTableModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
    CrlTableView view;
    RemoveButtonColumnDelegate *remove;
};

TEST_F(RemoveButtonTest, RemovesExactlyThatRow)
{
    QSignalSpy removed(remove, &RemoveButtonColumnDelegate::rowRemoved);
    QSignalSpy clicked(remove, &RemoveButtonColumnDelegate::clicked);
    // The middle one of three rows, so that removing the first or the last by mistake would show
    // in the paths.
    press(1);
    EXPECT_EQ(removed.count(), 1);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].value<QAbstractItemModel *>(), &model);
    EXPECT_EQ(model.paths(), QStringList({tableFixturePath("ca_crl_1.pem"), tableFixturePath("root_crl_a.pem")}));
    // Elsewhere in the cell nothing happens.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      view.visualRect(model.index(0, CrlTableModel::RemoveColumn)).topLeft() + QPoint(2, 2));
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(RemoveButtonTest, DisabledWhileChecking)
{
    QSignalSpy removed(remove, &RemoveButtonColumnDelegate::rowRemoved);
    model.beginChecking();
    // The same click on the same row is made twice, during the pass and after it. The single
    // rowRemoved at the end shows that the first was dropped and not carried out later.
    press(0);
    EXPECT_EQ(model.rowCount(), 3);
    model.checkAll();
    model.endChecking();
    press(0);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(removed.count(), 1);
}

TEST_F(RemoveButtonTest, DisabledInAReadOnlyTable)
{
    // No pass runs here: the view's read-only mode alone is enough to disable the buttons.
    view.setReadOnly(true);
    press(0);
    EXPECT_EQ(model.rowCount(), 3);
}

// --- client type and completion -----------------------------------------------------

class BsTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.insertRows(0, 4);
        // The two known types, an empty one and an unknown one, so that row numbers stand for the
        // kinds of value in the tests below.
        const QStringList types = {"2", "1", "", "x"};
        for (int row = 0; row < 4; ++row) {
            model.setData(model.index(row, 1), QString("system %1").arg(row));
            model.setData(model.index(row, 2), "address");
            model.setData(model.index(row, 3), "server");
            model.setData(model.index(row, 4), types[row]);
        }
        // ASCII: QTest types no other letters.
        uitest::setUpBsTable(&view, &model, {"Bank-Client", "bankomat", "Kassa"});
        view.resize(700, 250);
        ASSERT_TRUE(guitest::showActive(&view));
    }
    QModelIndex at(int row, int column) { return model.index(row, column); }
    // A picture of one cell; equal pictures mean that two cells read and look the same.
    QImage cell(int row, int column)
    {
        return view.viewport()->grab(view.visualRect(at(row, column))).toImage();
    }
    // A QWidget double click in QTest is the double-click event alone: the
    // press before it comes first, as from a mouse.
    void doubleClick(const QModelIndex &index)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
    }
    // One click is enough to open the choice. The editor is a child of the viewport, so the search
    // finds it there, or gives null when none was opened.
    QComboBox *openComboBox(int row)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(at(row, 4)).center());
        return view.viewport()->findChild<QComboBox *>();
    }

    BsTableModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
    BsTableView view;
};

// Records the texts the combo-box labels are drawn with.
class LabelRecorder : public QProxyStyle {
public:
    LabelRecorder() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // Only the label element carries the text of interest. The cast gives null for an option
        // of another type, and drawing goes on in the base style either way.
        if (element == CE_ComboBoxLabel)
            if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option))
                labels << combo->currentText;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable QStringList labels;
};

TEST_F(BsTableTest, ClientTypeReadsThickOnlyFor2)
{
    // Rows 1 to 3 ("1", empty, "x") all read "Тонкий", row 0 ("2") differs.
    EXPECT_NE(cell(0, 4), cell(1, 4));
    // Comparing pictures proves that the rows look alike but not what they say, hence the
    // recording style further down.
    EXPECT_EQ(cell(1, 4), cell(2, 4));
    EXPECT_EQ(cell(1, 4), cell(3, 4));

    // The words themselves, as the delegate hands them to the style.
    auto *recorder = new LabelRecorder;
    QApplication::setStyle(recorder);  // the application owns it
    QImage canvas(120, 23, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    QStyleOptionViewItem option;
    option.rect = canvas.rect();
    option.state = QStyle::State_Enabled;
    // The delegate is called directly on a canvas of its own, so exactly four labels are recorded,
    // in row order, with no extra repaints of the view among them.
    for (int row = 0; row < 4; ++row)
        view.itemDelegateForColumn(4)->paint(&painter, option, at(row, 4));
    painter.end();
    EXPECT_EQ(recorder->labels, QStringList({"Толстый", "Тонкий", "Тонкий", "Тонкий"}));
    // Puts a plain style back for the tests that follow. The application deletes the recorder at
    // this point, so its labels must be read before.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

TEST_F(BsTableTest, OneClickOpensTheChoiceAndKeysPickThick)
{
    QComboBox *combo = openComboBox(1);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QString::fromUtf8("Тонкий"));
    EXPECT_EQ(combo->itemData(0), QVariant(1));
    EXPECT_EQ(combo->itemText(1), QString::fromUtf8("Толстый"));
    EXPECT_EQ(combo->itemData(1), QVariant(2));
    // Row 1 holds "1", whose entry is the first of the two.
    EXPECT_EQ(combo->currentIndex(), 0);

    // A change of the open cell sets the editor's data again: no new items.
    model.setData(at(1, 4), "1");
    EXPECT_EQ(combo->count(), 2);

    // Down moves from the first entry to the second, and Return confirms it.
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Return);
    // The delegate commits and closes the editor from the event loop.
    EXPECT_TRUE(guitest::waitUntil([&] { return view.viewport()->findChild<QComboBox *>() == nullptr; }));
    // The entry's data is the number 2, while the row stores it as text.
    EXPECT_EQ(model.rows()[1].clientType, "2");
}

TEST_F(BsTableTest, AnUnknownTypeOpensWithNothingChosenAndStays)
{
    QComboBox *combo = openComboBox(3);
    ASSERT_NE(combo, nullptr);
    // "x" matches neither entry, so nothing is selected. Falling back to the first entry would
    // turn the unknown type into "1" on closing.
    EXPECT_EQ(combo->currentIndex(), -1);
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_TRUE(guitest::waitUntil([&] { return view.viewport()->findChild<QComboBox *>() == nullptr; }));
    EXPECT_EQ(model.rows()[3].clientType, "x") << "closed unchosen, the text stays";
}

TEST_F(BsTableTest, AReadOnlyTableOpensNoEditor)
{
    // Taken while the table is editable, to compare with the greyed text after the switch.
    const QImage normal = cell(0, 4);
    view.setReadOnly(true);
    EXPECT_NE(cell(0, 4), normal) << "grey text";
    EXPECT_EQ(openComboBox(0), nullptr);
    doubleClick(at(0, 1));
    EXPECT_EQ(view.viewport()->findChild<QLineEdit *>(), nullptr);
    view.setReadOnly(false);
    // The control for the lines above: the same gesture on the same cell does open an editor, so
    // it was the read-only mode that held it back.
    doubleClick(at(0, 1));
    EXPECT_NE(view.viewport()->findChild<QLineEdit *>(), nullptr) << "the same cell, editable again";
}

TEST_F(BsTableTest, TextCellsCompleteFromTheDatabasesWords)
{
    doubleClick(at(0, 1));
    auto *edit = view.viewport()->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    QCompleter *completer = edit->completer();
    ASSERT_NE(completer, nullptr);
    // Owned by the line edit, so it goes away with the editor and does not pile up in the
    // delegate.
    EXPECT_EQ(completer->parent(), edit);
    EXPECT_EQ(completer->completionRole(), int(Qt::EditRole));
    EXPECT_EQ(completer->caseSensitivity(), Qt::CaseInsensitive);
    // Unfiltered means that the popup lists the whole set of words and moves to the match, instead
    // of hiding the others.
    EXPECT_EQ(completer->completionMode(), QCompleter::UnfilteredPopupCompletion);
    // The cell opens with "system 0" in it. Selecting that text makes the typed letters replace
    // it; added to it they would match no word.
    edit->selectAll();
    QTest::keyClicks(edit, "kAS");
    ASSERT_TRUE(guitest::waitUntil([&] { return completer->popup()->isVisible(); }));
    // "kAS" finds "Kassa" in spite of its letter case, and the completion has the case of the word
    // list.
    EXPECT_EQ(completer->currentCompletion(), "Kassa");
    // The first Return goes to the popup and only fills the line edit. The second, sent to the
    // edit itself, commits the text to the model and closes the editor.
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    EXPECT_EQ(edit->text(), "Kassa");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(guitest::waitUntil([&] { return view.viewport()->findChild<QLineEdit *>() == nullptr; }));
    EXPECT_EQ(model.rows()[0].name, "Kassa");
}

}  // namespace
