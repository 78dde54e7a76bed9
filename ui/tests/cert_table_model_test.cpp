/*
 * Drives a CertTableModel through its public interface and checks what a view would get from it:
 * cell data, flags, signals, row order and validation results. The fixture gives each test a fresh
 * model over its own settings, with Qt's model tester attached to warn about broken model rules. A
 * typical test adds rows, registers validators, switches checking on, runs a pass and reads the
 * rows back by position. A pass sorts the rows, so a position read after it may belong to another
 * certificate than before.
 */
#include "token/certificate.h"
#include "token/certificate_checks.h"
#include "token/pem_der.h"
#include "ui/cert_table_model.h"
#include "ui/tests/model_checks.h"
#include "ui/tests/table_fixtures.h"
#include "ui/tests/test_settings.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QLocale>
#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using uitest::tableFixture;
using uitest::tableFixturePath;

namespace {

// A plain int, the type status() returns, so comparisons have the same type on both sides.
constexpr int kChecking = CertTableModel::CheckingStatus;

// Takes the name without its extension and reads the PEM form; the DER files are loaded through
// addFromFile, which takes a path.
Certificate fixtureCertificate(const std::string &name)
{
    return Certificate::fromFileData(tableFixture(name + ".pem"));
}

// A certificate row with the flags a test needs; the name tells rows apart.
Certificate certificate(const QString &name, bool archived = false, const QString &adminSerial = QString(),
                        const std::string &fixture = "ca")
{
    // The fields set below are the only difference from the fixture. Two rows made from one
    // fixture share their thumbprint and raw data, so a test that tells rows apart by content, or
    // puts just one of them on the skip list, must pass different fixtures.
    Certificate c = fixtureCertificate(fixture);
    c.commonName = name;
    c.archived = archived;
    c.adminTokenSerial = adminSerial;
    return c;
}

class CertTableModelTest : public ::testing::Test {
protected:
    // A whole pass, in the order the model needs. It is over when this returns, so results can be
    // read at once, but by the new row order.
    void runPass()
    {
        model.beginChecking();
        model.checkAll();
        model.endChecking();
    }
    QStringList names() const
    {
        QStringList list;
        for (int i = 0; i < model.rowCount(); ++i)
            list << model.row(i).certificate.commonName;
        return list;
    }
    int status(int row) const { return model.row(row).status; }
    QModelIndex at(int row, int column) const { return model.index(row, column); }

    // Members are built in this order and destroyed in reverse: the model works on the settings
    // and the tester on the model, so each has to outlive the one after it.
    uitest::TestSettings settings;
    CertTableModel model{settings};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(CertTableModelTest, ShowsACertificateReadFromPemOrDer)
{
    QSignalSpy added(&model, &CertTableModel::addCertFinished);
    model.addFromFile(tableFixturePath("root.pem"), false);
    model.addFromFile(tableFixturePath("root.der"), false);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(added.count(), 2);
    EXPECT_EQ(model.columnCount(), 5);
    // Cells of a table have no children, so both counts must be zero below a valid index.
    EXPECT_EQ(model.columnCount(at(0, 0)), 0);
    EXPECT_EQ(model.rowCount(at(0, 0)), 0);
    // The thumbprint does not depend on whether the file was PEM or DER.
    EXPECT_EQ(model.row(0).certificate.thumbprint, model.row(1).certificate.thumbprint);

    EXPECT_EQ(at(0, 1).data().toString(), QString::fromUtf8("Корневой УЦ Банка"));
    // The certificate's expiry is a moment in UTC, shown in local time and the system's short
    // format. The expected text is made the same way, so the test holds in any time zone and
    // locale.
    const QDateTime notAfter(QDate(2045, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(at(0, 2).data().toString(), QLocale::system().toString(notAfter.toLocalTime(), QLocale::ShortFormat));
    EXPECT_EQ(at(0, 3).data(), QVariant(false));
    EXPECT_EQ(at(0, 4).data(), QVariant(true));
    EXPECT_EQ(at(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
    EXPECT_EQ(at(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight));
    EXPECT_EQ(at(0, 4).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter));
    // Before a pass, a row to install has neither a status picture nor a text colour of its own.
    EXPECT_FALSE(at(0, 0).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(at(0, 1).data(Qt::ForegroundRole).isValid());

    const QStringList headers = {"", "ОБЩЕЕ ИМЯ", "ИСТЕКАЕТ", "АРХИВНЫЙ", "УСТАНОВИТЬ"};
    for (int section = 0; section < 5; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), headers[section]) << section;
    EXPECT_FALSE(model.headerData(1, Qt::Vertical).isValid());
}

TEST_F(CertTableModelTest, FileFailuresAddNothing)
{
    QSignalSpy added(&model, &CertTableModel::addCertFinished);
    // The shared helper gets the loading call and the two expected message texts, one for a file
    // that cannot be read and one for an empty file. No row and no addCertFinished may come of
    // either.
    uitest::expectFileFailures([this](const QString &path) { model.addFromFile(path, false); },
                               "Не удалось прочитать файл сертификата: ", "Файл сертификата пуст: ");
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(added.count(), 0);
}

TEST_F(CertTableModelTest, InstallBoxFollowsAndUpdatesTheSkipList)
{
    const Certificate skipped = fixtureCertificate("ca");
    // The entry must exist before the row is added, since the row's install box takes its first
    // state from the skip list by thumbprint. The second certificate is not listed and starts
    // ticked.
    settings.addToSkipList(skipped.thumbprint, "earlier");
    model.addCertificate(skipped, false);
    model.addCertificate(fixtureCertificate("ca2"), false);
    EXPECT_EQ(at(0, 4).data(), QVariant(false));
    EXPECT_EQ(at(1, 4).data(), QVariant(true));

    QSignalSpy used(&model, &CertTableModel::useStateChanged);
    uitest::StructureSpies spies(model);
    ASSERT_TRUE(model.flags(at(0, 4)) & Qt::ItemIsUserCheckable);
    ASSERT_TRUE(model.setData(at(0, 4), true));
    // Ticking the box takes the thumbprint off the list; clearing it puts the thumbprint back,
    // this time with the certificate's common name as the comment instead of "earlier".
    EXPECT_FALSE(settings.isInSkipList(skipped.thumbprint));
    EXPECT_EQ(at(0, 4).data(), QVariant(true));
    ASSERT_TRUE(model.setData(at(0, 4), false));
    ASSERT_TRUE(settings.isInSkipList(skipped.thumbprint));
    EXPECT_EQ(settings.findInSkipList(skipped.thumbprint)->comment, QString::fromUtf8("УЦ Банка 1"));
    EXPECT_EQ(used.count(), 2);
    // Two toggles make four change reports, each covering row 0 alone; the neighbouring row must
    // not be reported.
    EXPECT_EQ(spies.changedRows(), (std::vector<std::pair<int, int>>(4, {0, 0})));

    // Only the edit role of the install column is taken.
    EXPECT_FALSE(model.setData(at(0, 4), true, Qt::DisplayRole));
    EXPECT_FALSE(model.setData(at(0, 3), true));
    EXPECT_FALSE(model.setData(at(0, 1), "x"));
    // The refused edits above emit nothing, so the count stays at the two real toggles.
    EXPECT_EQ(used.count(), 2);
}

// The status picture shows only for rows to install: the install box
// changes column 0 too, and a view must hear of it.
TEST_F(CertTableModelTest, TogglingInstallReportsTheStatusPicture)
{
    model.addValidator([](const QByteArray &) { return Invalid; }, "invalid");
    // Without this the pass would call no validator and the row would keep the checking status.
    model.setCheckEnabled(true);
    model.addCertificate(certificate("a"), false);
    runPass();
    ASSERT_TRUE(at(0, 0).data(Qt::DecorationRole).isValid());

    const auto reportsStatusCell = [](const uitest::StructureSpies &spies) {
        // Each pair is the first and last column of a report. Columns count from 0, so a range
        // covers the status cell exactly when it starts at 0.
        for (const auto &[first, last] : spies.changedColumns())
            if (first == 0)
                return true;
        return false;
    };
    // The row starts ticked, so it is switched off and then on again. The picture has to come back
    // without a new pass, which means the result is kept while the row is not to be installed.
    for (bool install : {false, true}) {
        uitest::StructureSpies spies(model);
        ASSERT_TRUE(model.setData(at(0, 4), install));
        EXPECT_EQ(at(0, 0).data(Qt::DecorationRole).isValid(), install);
        EXPECT_TRUE(reportsStatusCell(spies)) << install;
        for (const auto &[first, last] : spies.changedRows())
            EXPECT_TRUE(first == 0 && last == 0);
    }
}

TEST_F(CertTableModelTest, AdministratorTokenCertificatesAreAlwaysInstalled)
{
    // The row is both archived and on the skip list, and either would clear an ordinary row's box;
    // coming from the token outweighs both. The second row uses another fixture, so its box is
    // clear for being archived and not because of the skip list entry.
    const Certificate fromToken = certificate("token", true, "0123456789");
    settings.addToSkipList(fromToken.thumbprint, "skipped");
    model.addCertificate(fromToken, true);
    model.addCertificate(certificate("archived", true, QString(), "ca2"), false);
    EXPECT_EQ(at(0, 4).data(), QVariant(true));
    EXPECT_EQ(at(1, 4).data(), QVariant(false));
}

TEST_F(CertTableModelTest, LockedAndArchivedRowsCannotBeToggled)
{
    // Three different fixtures, because a row with the same certificate as the token's row would
    // not be listed and the row numbers below would shift.
    model.addCertificate(certificate("locked", false, "0123456789"), true);
    model.addCertificate(certificate("archived", true, QString(), "ca2"), false);
    model.addCertificate(certificate("plain", false, QString(), "root"), false);
    const auto checkable = [this](int row, int column) {
        return bool(model.flags(at(row, column)) & Qt::ItemIsUserCheckable);
    };
    // Compared whole, so an extra flag fails too: a locked box can be selected and is not greyed
    // out, it just cannot be toggled.
    EXPECT_EQ(model.flags(at(0, 4)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_FALSE(checkable(1, 4));
    EXPECT_TRUE(checkable(2, 4));
    EXPECT_FALSE(checkable(2, 3));
    EXPECT_TRUE(model.flags(at(1, 4)) & Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags) << "the root index of a table has no flags";

    // The boxes are held from beginChecking to endChecking, even if checkAll is not called in
    // between.
    model.beginChecking();
    EXPECT_FALSE(checkable(2, 4)) << "no toggling while a pass runs";
    model.endChecking();
    EXPECT_TRUE(checkable(2, 4));
}

TEST_F(CertTableModelTest, ValidatorChainsDecideStatusAndMessage)
{
    struct Case {
        const char *name;
        std::vector<ValidationStatus> results;  // what each validator returns
        int status;
        QString message;
        int calls;  // validators called
    };
    // Validators run in the order they were added. Valid and Warning let the chain go on, Expiring
    // and Invalid end it, and a later Valid does not clear an earlier Warning. So {Warning,
    // Invalid} calls both and ends Invalid with "second", {Warning, Valid} calls both and stays
    // Warning with "first", and {Expiring, Valid} stops after one call.
    const std::vector<Case> cases = {
        {"none", {}, Valid, "", 0},
        {"all valid", {Valid, Valid}, Valid, "", 2},
        {"warning then invalid", {Warning, Invalid}, Invalid, "second", 2},
        {"warning then valid", {Warning, Valid}, Warning, "first", 2},
        {"warning then warning", {Warning, Warning}, Warning, "second", 2},
        {"expiring stops", {Expiring, Valid}, Expiring, "first", 1},
        {"invalid stops", {Invalid, Warning}, Invalid, "first", 1},
    };
    const QStringList messages = {"first", "second"};
    for (const Case &c : cases) {
        // Validators add up in a model, so each case needs a model of its own or it would also run
        // those of the cases before it.
        uitest::TestSettings ownSettings;
        CertTableModel own(ownSettings);
        int calls = 0;
        for (size_t i = 0; i < c.results.size(); ++i) {
            // Copied into the lambda, which runs after this loop step has ended; the counter is
            // shared by reference to count calls over the whole chain.
            const ValidationStatus result = c.results[i];
            own.addValidator(
                [&calls, result](const QByteArray &pem) {
                    ++calls;
                    EXPECT_TRUE(pem.startsWith("-----BEGIN CERTIFICATE-----"));
                    return result;
                },
                messages[static_cast<int>(i)]);
        }
        own.setCheckEnabled(true);
        own.addCertificate(certificate("row"), false);
        own.beginChecking();
        own.checkAll();
        own.endChecking();
        EXPECT_EQ(own.row(0).status, c.status) << c.name;
        EXPECT_EQ(own.row(0).message, c.message) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

TEST_F(CertTableModelTest, ThrowingValidatorMarksTheRowInvalidAndThePassGoesOn)
{
    model.addValidator(
        [](const QByteArray &pem) -> ValidationStatus {
            // Throws for the first certificate alone, so the second row's Valid shows that the
            // pass went on past the exception.
            if (pem == fixtureCertificate("ca").rawData.toUtf8())
                throw std::runtime_error("boom");
            return Valid;
        },
        "unused");
    model.setCheckEnabled(true);
    model.addCertificate(fixtureCertificate("ca"), false);
    model.addCertificate(fixtureCertificate("ca2"), false);
    runPass();
    ASSERT_EQ(names(), QStringList({"УЦ Банка 1", "УЦ Банка 2"}));
    EXPECT_EQ(status(0), Invalid);
    // The row's message is a fixed text followed by the exception's what(); the message registered
    // with the validator is not used here.
    EXPECT_EQ(model.row(0).message, QString::fromUtf8("При проверке сертификата произошла критическая ошибка: boom"));
    EXPECT_EQ(status(1), Valid);
}

TEST_F(CertTableModelTest, ShowsEachStatusOnlyForRowsToInstall)
{
    std::vector<ValidationStatus> byName = {Valid, Invalid, Expiring, Warning};
    model.addValidator(
        [this](const QByteArray &pem) {
            // A validator is given just the certificate's text, so this one looks up the row with
            // that content and reads the status to return from its name: the row named "2" gets
            // the status whose value is 2.
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.row(i).certificate.rawData.toUtf8() == pem)
                    return static_cast<ValidationStatus>(model.row(i).certificate.commonName.toInt());
            return Invalid;
        },
        "message");
    model.setCheckEnabled(true);
    // Distinct certificates, so the validator can tell the rows apart.
    const std::vector<std::pair<QString, std::string>> rows = {
        {"0", "root"}, {"1", "ca"}, {"2", "ca2"}, {"3", "other_root"}};
    for (const auto &[name, fixture] : rows)
        model.addCertificate(certificate(name, false, QString(), fixture), false);
    // Has the same certificate as row "1", which stands before it, so the validator's search stops
    // at "1" and does not reach this row.
    model.addCertificate(certificate("archived", true, QString(), "ca"), false);
    runPass();

    // Sorted by status, highest first; archived rows last.
    ASSERT_EQ(names(), QStringList({"3", "2", "1", "0", "archived"}));
    // In the order of the sorted rows: row 0 is "3", row 1 is "2" and row 2 is "1".
    const QStringList pictures = {":/icons/orange_clock.png", ":/icons/red_clock.png", ":/icons/red_stopsign.png"};
    for (int i = 0; i < 3; ++i) {
        const QVariant decoration = at(i, 0).data(Qt::DecorationRole);
        ASSERT_TRUE(decoration.canConvert<QPixmap>()) << i;
        // Qt's pixmap cache gives pixmaps loaded from the same file one cache key, so equal keys
        // mean the same picture without comparing pixels.
        EXPECT_EQ(decoration.value<QPixmap>().cacheKey(), QPixmap(pictures[i]).cacheKey()) << i;
        EXPECT_EQ(at(i, 2).data(Qt::ToolTipRole).toString(), "message");
    }
    EXPECT_FALSE(at(3, 0).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(at(4, 0).data(Qt::DecorationRole).isValid()) << "archived rows show no status";
    // Grey text for invalid and expiring rows, and for rows never checked.
    EXPECT_FALSE(at(0, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(at(1, 1).data(Qt::ForegroundRole), QVariant(QColor(Qt::darkGray)));
    EXPECT_EQ(at(2, 3).data(Qt::ForegroundRole), QVariant(QColor(Qt::darkGray)));
    EXPECT_FALSE(at(3, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(at(4, 1).data(Qt::ForegroundRole), QVariant(QColor(Qt::darkGray)));
    // The pass skips an archived row, which keeps the checking status and is still drawn grey.
    EXPECT_EQ(status(4), kChecking);
    EXPECT_FALSE(model.allValid());
}

TEST_F(CertTableModelTest, RowsUnderCheckShowTheSpinnerFrame)
{
    model.addCertificate(certificate("row"), false);
    // Checking was not switched on: beginChecking alone puts the row under the spinner, so its
    // frame can be read before any validator has run.
    model.beginChecking();
    const QVariant frame = at(0, 0).data(Qt::DecorationRole);
    ASSERT_TRUE(frame.canConvert<QPixmap>());
    const QPixmap pixmap = frame.value<QPixmap>();
    EXPECT_EQ(pixmap.size(), QSize(16, 16));
    EXPECT_TRUE(pixmap.toImage().hasAlphaChannel());
    // Some pixel of the spinner is drawn, the corners stay transparent.
    const QImage image = pixmap.toImage();
    // The comparison adds 1 for each pixel that is not fully transparent; the exact shape is left
    // open, as it depends on the indicator's drawing.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(drawn, 10);
    // StatusSpinner::frame() renders without the window background; if that were drawn, this
    // corner would be opaque and cover the cell.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);

    // Each turn of the spinner repaints the status cell of the row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // wait() runs the event loop, which the indicator's timer needs in order to fire. The spy is
    // made after beginChecking, so changes reported by that call cannot satisfy it.
    ASSERT_TRUE(changed.wait(1000));
    EXPECT_EQ(changed.first()[0].toModelIndex(), at(0, 0));
    model.endChecking();
}

TEST_F(CertTableModelTest, DisabledChecksLeaveEveryRowChecking)
{
    int calls = 0;
    // The comma expression counts the call and then returns Valid, so a validator that did run
    // would show both in the counter and in the status.
    model.addValidator([&calls](const QByteArray &) { return ++calls, Valid; }, "m");
    model.addCertificate(certificate("a"), false);
    model.addCertificate(certificate("b"), false);
    runPass();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(status(0), kChecking);
    EXPECT_EQ(status(1), kChecking);
    // A row to install that is still at the checking status counts as not valid.
    EXPECT_FALSE(model.allValid());
}

TEST_F(CertTableModelTest, AnInterruptBeforeThePassLeavesEveryRowChecking)
{
    int calls = 0;
    model.addValidator([&calls](const QByteArray &) { return ++calls, Valid; }, "m");
    model.setCheckEnabled(true);
    model.addCertificate(certificate("a"), false);
    model.beginChecking();
    // The request comes before checkAll has started and must still hold when it does: it then
    // returns without calling a validator. The pass after this one must not inherit it.
    model.interruptChecking();
    model.checkAll();
    model.endChecking();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(status(0), kChecking);
    // The next pass starts afresh.
    runPass();
    EXPECT_EQ(status(0), Valid);
}

TEST_F(CertTableModelTest, WithoutValidatorsEveryRowToInstallIsValid)
{
    model.setCheckEnabled(true);
    model.addCertificate(certificate("a"), false);
    model.addCertificate(certificate("archived", true), false);
    runPass();
    EXPECT_EQ(status(0), Valid);
    EXPECT_EQ(status(1), kChecking) << "rows not to install keep the checking status";
    // Just the rows to install count here, so the archived row's checking status does not spoil
    // the result.
    EXPECT_TRUE(model.allValid());
}

TEST_F(CertTableModelTest, SortsByLockedInstallArchivedStatus)
{
    model.addValidator(
        [this](const QByteArray &pem) {
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.row(i).certificate.rawData.toUtf8() == pem && model.row(i).certificate.commonName == "invalid")
                    return Invalid;
            return Valid;
        },
        "m");
    model.setCheckEnabled(true);
    // Added in the reverse of the expected order (each key decides once).
    model.addCertificate(certificate("archived", true, QString(), "root"), false);
    model.addCertificate(certificate("not installed", false, QString(), "root"), false);
    // Row 1 is "not installed". Clearing its box puts the root fixture on the skip list, so the
    // rows added after this use other fixtures and start ticked.
    model.setData(at(1, 4), false);
    model.addCertificate(certificate("valid", false, QString(), "ca2"), false);
    model.addCertificate(certificate("invalid", false, QString(), "other_root"), false);
    model.addCertificate(certificate("token", false, "0123456789", "ca"), true);
    // Taken while the token's row is last, at position 4, so that the sort has to carry it to the
    // top.
    QPersistentModelIndex tokenRow = at(4, 1);

    uitest::StructureSpies spies(model);
    runPass();
    // The locked row comes first whatever its status. Of the rest, those to install come before
    // the others, an archived row goes below one merely switched off, and among equals the status
    // decides, with Invalid above Valid.
    EXPECT_EQ(names(), QStringList({"token", "invalid", "valid", "not installed", "archived"}));
    // The sort is reported as one layout change for the whole pass, not row by row.
    EXPECT_EQ(spies.layouts(), 1);
    EXPECT_EQ(tokenRow.row(), 0) << "persistent indexes follow their rows";
}

// The administrator token's row stands for its certificate: a row of the
// same certificate from a file or the database, added before or after the
// token's, is not listed beside it, and is listed again once the token goes.
TEST_F(CertTableModelTest, ACertificateIsListedOnceBesideTheTokenRowOfIt)
{
    Certificate fromToken = fixtureCertificate("ca");
    fromToken.adminTokenSerial = "0123456789";
    for (const bool tokenFirst : {false, true}) {
        SCOPED_TRACE(tokenFirst ? "token first" : "token last");
        // Empties the model for the second round, which starts with the three rows left by the
        // first. In the first round the table is empty and zero rows are asked for.
        model.removeRows(0, model.rowCount());
        if (tokenFirst)
            model.addCertificate(fromToken, true);
        model.addFromFile(tableFixturePath("ca.der"), false);
        model.addFromFile(tableFixturePath("ca2.pem"), false);
        model.fillFromDatabase({fixtureCertificate("ca")});
        if (!tokenFirst)
            model.addCertificate(fromToken, true);

        // Four rows were added, three of them for the same certificate. The token's row stands for
        // those three, and "ca2" is the other one listed.
        ASSERT_EQ(model.rowCount(), 2);
        // Added first, the token's row is at 0 and "ca2" at 1; added last, it is the other way
        // round. No pass runs here, so nothing is sorted.
        EXPECT_EQ(model.row(tokenFirst ? 0 : 1).certificate.adminTokenSerial, "0123456789");
        std::vector<Certificate> toInstall = model.certificatesToInstall();
        ASSERT_EQ(toInstall.size(), 2u);
        EXPECT_EQ(toInstall[tokenFirst ? 1 : 0].commonName, QString::fromUtf8("УЦ Банка 2"));

        QSignalSpy removed(&model, &CertTableModel::removeRowsFinished);
        model.removeByTokenSerial("");
        EXPECT_EQ(model.rowCount(), 2);
        model.removeByTokenSerial("0123456789");
        EXPECT_EQ(removed.count(), 1);
        // The file's row and the database's, in the order they were added.
        ASSERT_EQ(names(), QStringList({QString::fromUtf8("УЦ Банка 2"), QString::fromUtf8("УЦ Банка 1"),
                                        QString::fromUtf8("УЦ Банка 1")}));
        // With the token gone, both rows of the same certificate count for installing, not one for
        // the pair.
        EXPECT_EQ(model.certificatesToInstall().size(), 3u);
    }
}

TEST_F(CertTableModelTest, FillingFromTheDatabase)
{
    QSignalSpy filled(&model, &CertTableModel::fillingFromDatabaseFinished);
    QSignalSpy added(&model, &CertTableModel::addCertFinished);
    // Filling from an empty list still reports that it finished, while addCertFinished comes once
    // for each certificate added.
    model.fillFromDatabase({});
    EXPECT_EQ(filled.count(), 1);
    EXPECT_EQ(added.count(), 0);
    // Both rows hold the same certificate, but neither is a token's row, so neither hides the
    // other.
    model.fillFromDatabase({certificate("a", true), certificate("b")});
    EXPECT_EQ(filled.count(), 2);
    EXPECT_EQ(added.count(), 2);
    EXPECT_EQ(model.flags(at(1, 4)) & Qt::ItemIsUserCheckable, Qt::ItemIsUserCheckable) << "not locked";
}

TEST_F(CertTableModelTest, RemovingRowsReportsOnce)
{
    model.addCertificate(certificate("a"), false);
    model.addCertificate(certificate("b"), false);
    model.addCertificate(certificate("c"), false);
    QSignalSpy removed(&model, &CertTableModel::removeRowsFinished);
    // Rows 2 and 3 of a table of three: a range running past the end is refused whole, not cut
    // down to the row that exists.
    EXPECT_FALSE(model.removeRows(2, 2));
    // A valid parent is refused as well, since cells have no rows below them.
    EXPECT_FALSE(model.removeRows(0, 1, at(0, 0)));
    ASSERT_TRUE(model.removeRows(1, 1));
    EXPECT_EQ(names(), QStringList({"a", "c"}));
    // The two refused calls emit nothing, so the one signal belongs to the removal that succeeded.
    EXPECT_EQ(removed.count(), 1);
}

// A pass with the checks the initialisation page makes first for a root.
TEST_F(CertTableModelTest, PassWithTheRootCheck)
{
    // Uses the real root check in place of a fixed answer, so this test also covers the form in
    // which the model hands certificates to validators.
    model.addValidator([](const QByteArray &bytes) { return isRootCertificate(certificateToPem(bytes)) ? Valid : Invalid; },
                       "Сертификат не корневой");
    model.setCheckEnabled(true);
    model.addFromFile(tableFixturePath("ca.pem"), false);
    model.addFromFile(tableFixturePath("root.der"), false);
    runPass();
    // Invalid sorts above Valid, so the intermediate certificate stays first and the root second,
    // as they were added.
    ASSERT_EQ(names(), QStringList({"УЦ Банка 1", "Корневой УЦ Банка"}));
    EXPECT_EQ(status(0), Invalid);
    EXPECT_EQ(at(0, 1).data(Qt::ToolTipRole).toString(), QString::fromUtf8("Сертификат не корневой"));
    EXPECT_EQ(status(1), Valid);
    // A row that passed has no message, which leaves its tooltip empty.
    EXPECT_TRUE(at(1, 1).data(Qt::ToolTipRole).toString().isEmpty());
    EXPECT_FALSE(model.allValid());
}

}  // namespace
