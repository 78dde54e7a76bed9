/*
 * Checks the data side of BsTableModel: reading list files, giving back their text, computing
 * thumbprints, testing for completeness and parsing single lines. Most tests load a named fixture
 * list into a fresh model and compare rows() or the returned values with what the fixtures expect.
 * Signal spies confirm that a read stays silent, and failing reads show which state survives an
 * exception.
 */
#include "files/model/bs_table_model.h"
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using vltest::BsListForm;

// Every notification a view would act on.
class ModelSpies {
public:
    explicit ModelSpies(const QAbstractItemModel &model)
    {
        // The signatures are text matched at run time, so each must name an existing signal
        // exactly; a spy on an unknown one counts nothing and total() would miss it.
        for (const char *signal :
             {SIGNAL(modelAboutToBeReset()), SIGNAL(modelReset()), SIGNAL(rowsAboutToBeInserted(QModelIndex, int, int)),
              SIGNAL(rowsInserted(QModelIndex, int, int)), SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)),
              SIGNAL(layoutChanged(QList<QPersistentModelIndex>, QAbstractItemModel::LayoutChangeHint))})
            spies_.push_back(std::make_unique<QSignalSpy>(&model, signal));
    }
    int total() const
    {
        int count = 0;
        for (const auto &spy : spies_)
            count += spy->count();
        return count;
    }

private:
    // Held by pointer because a QSignalSpy is a QObject and can be neither copied nor moved when
    // the vector grows.
    std::vector<std::unique_ptr<QSignalSpy>> spies_;
};

TEST(BsTableModel, ReadsAListFileQuietlyAndRemembersIt)
{
    BsTableModel model;
    ModelSpies spies(model);
    const QString path = vltest::bsListPath("two_rows", BsListForm::Der);
    model.readFile(path);
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(model.sourceFile(), path);
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.rows()[1].name, QString::fromUtf8("Б"));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 6);
    // What was read is what a run gets, byte for byte.
    EXPECT_EQ(model.toListBytes(), vltest::bsListContent("two_rows"));
}

// Two ways to fail: a bad third line leaves the two rows before it, while a file that does not
// exist adds none. Neither sets the path.
TEST(BsTableModel, FailedReadKeepsEarlierRowsButNotThePath)
{
    BsTableModel model;
    EXPECT_THROW(model.readFile(vltest::bsListPath("bad_third_line", BsListForm::Pem)), std::runtime_error);
    EXPECT_EQ(model.rows().size(), 2u);
    EXPECT_TRUE(model.sourceFile().isEmpty());

    vltest::TempDir dir;
    BsTableModel other;
    EXPECT_THROW(other.readFile(QString::fromStdString(dir.file("missing"))), std::runtime_error);
    EXPECT_TRUE(other.rows().empty());
    EXPECT_TRUE(other.sourceFile().isEmpty());
}

TEST(BsTableModel, ThumbprintsAreStoredInTheRowsAndReturned)
{
    BsTableModel model;
    model.readFile(vltest::bsListPath("cyrillic", BsListForm::Pem));
    const std::vector<BusinessSystem> rows = model.rowsWithThumbprints();
    ASSERT_EQ(rows.size(), 2u);
    const QStringList expected = vltest::bsListThumbprints("cyrillic");
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].thumbprint, expected.at(static_cast<int>(i)));
        // The thumbprints must be in the model's own rows too, not just in the returned copy.
        EXPECT_EQ(model.rows()[i].thumbprint, expected.at(static_cast<int>(i)));
    }
}

TEST(BsTableModel, EqualRowsKeepTheirOwnEqualThumbprints)
{
    BsTableModel model;
    model.readFile(vltest::bsListPath("two_rows", BsListForm::Pem));
    // The second read appends the same list in another encoding, so rows 0 and 2 are equal, as are
    // 1 and 3.
    model.readFile(vltest::bsListPath("two_rows", BsListForm::BareBase64));
    const std::vector<BusinessSystem> rows = model.rowsWithThumbprints();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].thumbprint, rows[2].thumbprint);
    EXPECT_NE(rows[0].thumbprint, rows[1].thumbprint);
}

TEST(BsTableModel, AllFieldsFilledOnlyWithoutEmptyFields)
{
    BsTableModel empty;
    // With no rows there is no empty field, so the answer is true and the list text has no bytes.
    EXPECT_TRUE(empty.allFieldsFilled());
    EXPECT_EQ(empty.toListBytes(), QByteArray());

    struct Case {
        const char *list;
        bool filled;
    };
    for (const Case &c : {Case{"two_rows", true}, Case{"space_fields", true}, Case{"empty_field", false}}) {
        BsTableModel model;
        model.readFile(vltest::bsListPath(c.list, BsListForm::Pem));
        EXPECT_EQ(model.allFieldsFilled(), c.filled) << c.list;
    }
}

TEST(BsTableModel, ParsesALine)
{
    // An empty second field is accepted and survives the round trip; a line with only three parts
    // throws.
    const BusinessSystem parsed = BsTableModel::parseLine("X;;Z;1;");
    EXPECT_EQ(parsed.toLine(), "X;;Z;1;");
    EXPECT_THROW(BsTableModel::parseLine("X;Y;Z"), std::runtime_error);
}

}  // namespace
