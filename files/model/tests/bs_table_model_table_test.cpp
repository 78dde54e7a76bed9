// The table behaviour of BsTableModel: what the business-system view shows
// and edits. Run with a QApplication (the GUI test main): the warning
// picture of an incomplete row is a QPixmap.
#include "files/model/bs_table_model.h"
#include "testing/bs_list/bs_list_fixtures.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const QColor kMissing("#fde7e7");

// The model starts empty in each test, and the tester watches it throughout. The model is declared
// first because the tester takes its address and must be destroyed before it.
class BsTableModelTableTest : public ::testing::Test {
protected:
    QModelIndex at(int row, int column) const { return model.index(row, column); }
    // Whether a cell shows the marks of a missing field.
    bool markedMissing(int row, int column) const
    {
        // Both marks are required: the background must equal the model's colour and the tooltip
        // must hold some text.
        return at(row, column).data(Qt::BackgroundRole) == QVariant(kMissing) &&
               !at(row, column).data(Qt::ToolTipRole).toString().isEmpty();
    }
    // Looks only at the type of the variant: a complete row gives an invalid one, which converts
    // to nothing, while a QPixmap counts even if its picture did not load.
    bool warned(int row) const { return at(row, 0).data(Qt::DecorationRole).canConvert<QPixmap>(); }

    BsTableModel model;
    // In Warning mode a broken model rule is printed as a warning and does not fail the test by
    // itself.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(BsTableModelTableTest, ShowsTheFieldsOfAListFile)
{
    BsTableModel read;
    read.readFile(vltest::bsListPath("two_rows", vltest::BsListForm::Pem));
    // The tester checks the model when it is constructed and again on model signals. readFile()
    // sends none, so attaching it after the read is what makes it examine the loaded rows.
    QAbstractItemModelTester readTester(&read, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(read.columnCount(), 6);
    // A cell used as parent must have no children, or a view would take the table for a tree.
    EXPECT_EQ(read.columnCount(read.index(0, 0)), 0);
    EXPECT_EQ(read.rowCount(read.index(0, 0)), 0);
    // The second row of the fixture; fields start at column 1, hence the index column - 1 below.
    const QStringList row1 = {"Б", "b", "c", "2"};
    for (int column = 1; column <= 4; ++column) {
        EXPECT_EQ(read.index(1, column).data().toString(), row1[column - 1]);
        EXPECT_EQ(read.index(1, column).data(Qt::EditRole).toString(), row1[column - 1]);
        EXPECT_EQ(read.index(1, column).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
        EXPECT_FALSE(read.index(1, column).data(Qt::BackgroundRole).isValid());
        EXPECT_FALSE(read.index(1, column).data(Qt::ToolTipRole).isValid());
        EXPECT_TRUE(read.flags(read.index(1, column)) & Qt::ItemIsEditable);
    }
    // The fixture row is complete, so the status cell has no picture, and neither outer column
    // offers text or editing.
    EXPECT_FALSE(read.index(1, 0).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(read.index(1, 0).data().isValid());
    EXPECT_FALSE(read.index(1, 5).data().isValid());
    EXPECT_FALSE(read.flags(read.index(1, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(read.flags(read.index(1, 5)) & Qt::ItemIsEditable);
    EXPECT_EQ(read.flags(QModelIndex()), Qt::NoItemFlags);

    // The status and remove columns have no title: headerData() returns an invalid variant, which
    // reads as an empty string.
    const QStringList headers = {"", "НАЗВАНИЕ", "ИНТЕРНЕТ-АДРЕС", "TLS-СЕРВЕР", "ТИП КЛИЕНТА", ""};
    for (int section = 0; section < 6; ++section)
        EXPECT_EQ(read.headerData(section, Qt::Horizontal).toString(), headers[section]);
    EXPECT_FALSE(read.headerData(1, Qt::Vertical).isValid());
}

// Inserts between two loaded rows, so that the test also sees the old second row move down to
// index 2.
TEST_F(BsTableModelTableTest, AnInsertedRowIsAnEmptyThinClientMarkedMissing)
{
    model.readFile(vltest::bsListPath("two_rows", vltest::BsListForm::Pem));
    ASSERT_FALSE(model.sourceFile().isEmpty());
    ASSERT_TRUE(model.insertRows(1, 1));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(model.sourceFile().isEmpty());
    EXPECT_EQ(at(2, 1).data().toString(), QString::fromUtf8("Б"));
    EXPECT_TRUE(warned(1));
    for (int column = 1; column <= 3; ++column)
        EXPECT_TRUE(markedMissing(1, column)) << column;
    // The client type is preset to "1", which leaves three of the four fields missing.
    EXPECT_EQ(at(1, 4).data().toString(), "1");
    EXPECT_FALSE(markedMissing(1, 4));
    EXPECT_EQ(at(1, 1).data(Qt::ToolTipRole).toString(),
              QString::fromUtf8("Поле не заполнено. Необходимо задать название"));
    EXPECT_FALSE(model.allFieldsFilled());
    EXPECT_EQ(model.firstEmptyCell(), at(1, 1));

    // With three rows, row 3 would still append, but 4 is past the end. A count of zero and a
    // valid parent are refused as well.
    EXPECT_FALSE(model.insertRows(4, 1));
    EXPECT_FALSE(model.insertRows(0, 0));
    EXPECT_FALSE(model.insertRows(0, 1, at(0, 0)));
}

TEST_F(BsTableModelTableTest, EachMissingFieldNamesItsColumn)
{
    model.insertRows(0, 1);
    // A new row already has a client type; clearing it makes all four fields empty, so each column
    // yields its own message.
    model.setData(at(0, 4), "");
    const QStringList words = {"название", "интернет-адрес", "TLS-сервер", "тип клиента"};
    for (int column = 1; column <= 4; ++column) {
        const BsTableModel::FieldCheck check = model.checkField(0, column);
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.message, "Поле не заполнено. Необходимо задать " + words[column - 1]);
    }
    EXPECT_TRUE(model.checkField(0, 0).ok);
    EXPECT_TRUE(model.checkField(0, 5).ok);
    // Once the name holds a space, the first empty cell moves from column 1 to column 2.
    model.setData(at(0, 1), " ");
    EXPECT_TRUE(model.checkField(0, 1).ok) << "a space is content";
    EXPECT_TRUE(model.checkField(0, 1).message.isEmpty());
    EXPECT_EQ(model.firstEmptyCell(), at(0, 2));
}

TEST_F(BsTableModelTableTest, EditingAFieldReportsItAndTheStatusCell)
{
    model.readFile(vltest::bsListPath("two_rows", vltest::BsListForm::Pem));
    const QString source = model.sourceFile();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(model.setData(at(0, 2), ""));
    // An assertion, because the lines below index into the two recorded signals: the edited cell
    // first, then the status cell of its row.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toModelIndex(), at(0, 2));
    EXPECT_EQ(changed[0][1].toModelIndex(), at(0, 2));
    // No roles listed means that all of them may have changed.
    EXPECT_TRUE(changed[0][2].value<QVector<int>>().isEmpty());
    // The warning picture of the row changes with the field.
    EXPECT_EQ(changed[1][0].toModelIndex(), at(0, 0));
    EXPECT_TRUE(warned(0));
    EXPECT_TRUE(markedMissing(0, 2));
    EXPECT_EQ(model.sourceFile(), source);

    // The number is stored as text through QVariant::toString(), and filling the field clears the
    // row's warning.
    ASSERT_TRUE(model.setData(at(0, 2), 42));
    EXPECT_EQ(model.rows()[0].internetAddress, "42");
    EXPECT_FALSE(warned(0));
    EXPECT_TRUE(model.allFieldsFilled());
    EXPECT_FALSE(model.firstEmptyCell().isValid());
}

// Covers each ground for refusal: a role other than edit, the two columns without a field, and an
// invalid index. None may emit a signal or touch the row.
TEST_F(BsTableModelTableTest, RefusesEditsOutsideTheFields)
{
    model.insertRows(0, 1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_FALSE(model.setData(at(0, 1), "x", Qt::DisplayRole));
    EXPECT_FALSE(model.setData(at(0, 0), "x"));
    EXPECT_FALSE(model.setData(at(0, 5), "x"));
    EXPECT_FALSE(model.setData(QModelIndex(), "x"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(model.rows()[0].name.isEmpty());
}

TEST_F(BsTableModelTableTest, RemovingRowsKeepsTheSourceFile)
{
    model.readFile(vltest::bsListPath("two_rows", vltest::BsListForm::Pem));
    const QString source = model.sourceFile();
    // Rows 1 and 2 are asked for but only 0 and 1 exist, so the whole request is refused and
    // nothing is removed.
    EXPECT_FALSE(model.removeRows(1, 2));
    ASSERT_TRUE(model.removeRows(0, 1));
    EXPECT_EQ(model.rows()[0].name, QString::fromUtf8("Б"));
    EXPECT_EQ(model.sourceFile(), source);
    // A model without rows has no empty cell to point at.
    EXPECT_FALSE(BsTableModel().firstEmptyCell().isValid());
}

}  // namespace
