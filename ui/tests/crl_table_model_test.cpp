/*
 * Loads CRL files into CrlTableModel and checks the rows, paths, roles and signals that result. A
 * file becomes a row unless its issuer and number are already listed, and its bytes are kept as
 * read for the validator. A pass is beginChecking, checkAll and endChecking in that order, and
 * calls the validator only while checks are enabled. Most tests share a fixture whose model is
 * watched by Qt's model tester.
 */
#include "token/openssl_values.h"
#include "ui/crl_table_model.h"
#include "ui/remove_button_column_delegate.h"
#include "ui/tests/model_checks.h"
#include "ui/tests/table_fixtures.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using uitest::tableFixture;
using uitest::tableFixturePath;

namespace {

class CrlTableModelTest : public ::testing::Test {
protected:
    void add(const std::string &fixture) { model.addFromFile(tableFixturePath(fixture)); }
    // Between the first and last call the rows are under check and cannot be removed; the button
    // test makes the same calls one by one to look at that state.
    void runPass()
    {
        model.beginChecking();
        model.checkAll();
        model.endChecking();
    }
    QModelIndex at(int row, int column) const { return model.index(row, column); }

    CrlTableModel model;
    // Follows the model's signals and reports broken item-model rules as warnings, without ending
    // the test. Declared after the model, so it is destroyed first.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(CrlTableModelTest, ShowsTheFilePathAndKeepsTheBytesAsRead)
{
    QSignalSpy added(&model, &CrlTableModel::addCrlFinished);
    add("ca_crl_1.der");
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 3);
    // A cell has no children: the model is a flat table, so asking for rows below a valid index
    // must give 0.
    EXPECT_EQ(model.rowCount(at(0, 0)), 0);
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(at(0, 1).data().toString(), tableFixturePath("ca_crl_1.der"));
    EXPECT_EQ(at(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("ФАЙЛ"));
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(2, Qt::Horizontal).isValid());
    EXPECT_EQ(model.paths(), QStringList({tableFixturePath("ca_crl_1.der")}));
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_FALSE(model.flags(at(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(at(0, 1), "x"));

    const std::vector<CrlRecord> records = model.crls();
    ASSERT_EQ(records.size(), 1u);
    // The bytes stay DER as in the file; nothing is converted to PEM on the way in or out.
    EXPECT_EQ(records[0].fileData, tableFixture("ca_crl_1.der"));
    EXPECT_EQ(records[0].crlNumber, 1);
    // A copy owns a name of its own.
    EXPECT_NE(records[0].issuer.get(), model.row(0).record.issuer.get());
    // The pointers differ but the names compare equal, so the copied record stays usable whatever
    // happens to the row.
    EXPECT_EQ(X509_NAME_cmp(records[0].issuer.get(), model.row(0).record.issuer.get()), 0);
}

// Identity is the pair of issuer and CRL number, not the file name or encoding. A duplicate is
// dropped quietly: no row, no signal, no path. Two CRLs of one issuer that both lack a number
// count as the same.
TEST_F(CrlTableModelTest, OneRowPerIssuerAndNumber)
{
    struct Case {
        const char *name;
        std::vector<std::string> files;
        int rows;
    };
    const std::vector<Case> cases = {
        {"the same file twice", {"ca_crl_1.pem", "ca_crl_1.pem"}, 1},
        {"PEM and DER of one CRL", {"ca_crl_1.pem", "ca_crl_1.der"}, 1},
        {"a newer CRL of the issuer", {"ca_crl_1.pem", "ca_crl_2.pem"}, 2},
        // Both numbers are beyond int: compared whole, they differ.
        {"2^31 and 2^31 + 1", {"ca_crl_2p31.pem", "ca_crl_2p31_plus_1.pem"}, 2},
        {"1 and 2^31 + 1", {"ca_crl_1.pem", "ca_crl_2p31_plus_1.pem"}, 2},
        {"two without a number", {"root_crl_a.pem", "root_crl_b.pem"}, 1},
        {"same number, other issuers", {"root_crl_a.pem", "other_crl.pem"}, 2},
    };
    for (const Case &c : cases) {
        // A fresh model per case, because rows left from the case before would turn new files into
        // duplicates.
        CrlTableModel own;
        QSignalSpy added(&own, &CrlTableModel::addCrlFinished);
        for (const std::string &file : c.files)
            own.addFromFile(tableFixturePath(file));
        EXPECT_EQ(own.rowCount(), c.rows) << c.name;
        EXPECT_EQ(added.count(), c.rows) << c.name;
        EXPECT_EQ(own.paths().size(), c.rows) << c.name;
    }
}

TEST_F(CrlTableModelTest, NumbersBeyondIntShowAsMinusOneButStayApart)
{
    add("ca_crl_2p31.pem");
    add("ca_crl_2p31_plus_1.pem");
    add("root_crl_a.pem");
    ASSERT_EQ(model.rowCount(), 3);
    // 2^31 is one more than the largest int, 2147483647. The field shows -1 for both rows, so it
    // cannot be used to compare CRLs.
    EXPECT_EQ(model.row(0).record.crlNumber, -1);
    EXPECT_EQ(model.row(1).record.crlNumber, -1);
    // A missing number reads as 0, which keeps it apart from the -1 of a number too large.
    EXPECT_EQ(model.row(2).record.crlNumber, 0);
    // The comparison goes back to the file's bytes, where the whole number still stands, and finds
    // the first one smaller.
    EXPECT_LT(compareCrlNumbers(model.row(0).record.fileData, model.row(1).record.fileData), 0);
}

TEST_F(CrlTableModelTest, FileFailuresAddNothing)
{
    QSignalSpy added(&model, &CrlTableModel::addCrlFinished);
    // The helper gets the loading call and the two message beginnings, for a file that cannot be
    // read and for an empty one.
    uitest::expectFileFailures([this](const QString &path) { model.addFromFile(path); },
                               "Не удалось прочитать CRL-файл: ", "CRL-файл пуст: ");
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.paths().isEmpty());
    EXPECT_EQ(added.count(), 0);
}

TEST_F(CrlTableModelTest, APassMarksCrlsOfUnknownIssuers)
{
    QByteArrayList seen;
    model.setValidator(
        [&seen](const QByteArray &crl) {
            // The order and content of the calls are recorded to show that the validator gets the
            // file's own bytes, one call per row from the top down.
            seen << crl;
            return crl != tableFixture("other_crl.pem");
        },
        "Добавьте сертификат издателя CRL");
    model.setCheckEnabled(true);
    add("ca_crl_1.der");
    add("other_crl.pem");
    runPass();
    EXPECT_EQ(seen, QByteArrayList({tableFixture("ca_crl_1.der"), tableFixture("other_crl.pem")}));
    EXPECT_EQ(model.row(0).status, CrlTableModel::IssuerKnown);
    EXPECT_FALSE(at(0, 0).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(at(0, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.row(1).status, CrlTableModel::IssuerMissing);
    EXPECT_EQ(at(1, 1).data(Qt::ToolTipRole).toString(), QString::fromUtf8("Добавьте сертификат издателя CRL"));
    // The remove cell of an invalid row is drawn grey like the rest of it, although the row can
    // still be removed.
    EXPECT_EQ(at(1, 2).data(Qt::ForegroundRole), QVariant(QColor(Qt::darkGray)));
    // The bundle has no warning picture: the cell asks for it and shows none.
    EXPECT_TRUE(at(1, 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_FALSE(model.allValid());
    EXPECT_EQ(model.crls().size(), 2u) << "invalid rows are handed over too";

    // No sorting, and the next pass clears the message of a row that is valid now.
    model.setValidator([](const QByteArray &) { return true; }, "m");
    // The verdict of the earlier pass is not kept: the same row is asked again and takes the new
    // validator's answer.
    runPass();
    EXPECT_EQ(model.row(1).status, CrlTableModel::IssuerKnown);
    EXPECT_TRUE(at(1, 1).data(Qt::ToolTipRole).toString().isEmpty());
    EXPECT_TRUE(model.allValid());
}

TEST_F(CrlTableModelTest, RemoveButtonsAreDisabledWhileAPassRuns)
{
    model.setCheckEnabled(true);
    add("ca_crl_1.pem");
    const int role = RemoveButtonColumnDelegate::RemoveDisabledRole;
    EXPECT_EQ(at(0, 2).data(role), QVariant(false));
    // Only the remove column answers this role; elsewhere it gives an invalid value, not false.
    EXPECT_FALSE(at(0, 1).data(role).isValid());
    model.beginChecking();
    EXPECT_EQ(at(0, 2).data(role), QVariant(true));
    EXPECT_EQ(model.row(0).status, CrlTableModel::CheckingStatus);
    EXPECT_TRUE(at(0, 0).data(Qt::DecorationRole).canConvert<QPixmap>()) << "the spinner frame";
    model.checkAll();
    model.endChecking();
    EXPECT_EQ(at(0, 2).data(role), QVariant(false));
}

TEST_F(CrlTableModelTest, DisabledChecksLeaveRowsCheckingAndValid)
{
    int calls = 0;
    // This validator would refuse the row if it were called, so both the count and the status
    // would give a call away.
    model.setValidator([&calls](const QByteArray &) { return ++calls, false; }, "m");
    add("ca_crl_1.pem");
    runPass();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(model.row(0).status, CrlTableModel::CheckingStatus);
    // Consequently allValid alone does not prove that a check has run.
    EXPECT_TRUE(model.allValid()) << "rows under check count as valid";
}

TEST_F(CrlTableModelTest, RemovingKeepsPathsBesideTheirRows)
{
    add("ca_crl_1.pem");
    add("ca_crl_2.pem");
    add("root_crl_a.pem");
    QSignalSpy removed(&model, &CrlTableModel::removeRowsFinished);
    // Rows 1 to 3 are asked for, but the last row is 2. The range is refused as a whole, without
    // removing the two rows that exist.
    EXPECT_FALSE(model.removeRows(1, 3));
    ASSERT_TRUE(model.removeRows(0, 1));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.paths(), QStringList({tableFixturePath("ca_crl_2.pem"), tableFixturePath("root_crl_a.pem")}));
    // The second row has moved up to the first place, and its data has moved together with its
    // path.
    EXPECT_EQ(model.crls()[0].fileData, tableFixture("ca_crl_2.pem"));
    // The removed CRL can come back.
    add("ca_crl_1.pem");
    EXPECT_EQ(model.rowCount(), 3);
}

}  // namespace
