/*
 * Checks how the firmware list model takes image files in, shows them and drops them again. The
 * tests write fixture images into a temporary directory, pass their paths to addFile and compare
 * the rows, paths and image bytes with the fixtures. Two images count as one when their bytes
 * match, whatever the files are called, and a file that cannot be used is reported by an exception
 * and leaves the list empty as it was.
 */
#include "files/tests/firmware_fixtures.h"
#include "testing/temp_dir.h"
#include "token/exceptions.h"
#include "ui/firmware_table_model.h"
#include "ui/tests/model_checks.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>

namespace {

class FirmwareTableModelTest : public ::testing::Test {
protected:
    // Writes a fixture image under a name of the test's choosing.
    QString file(const std::string &image, const std::string &name)
    {
        const QByteArray bytes = fwtest::image(image);
        const std::string path = dir.file(name);
        // The length is passed along because an image may hold zero bytes, at which a string built
        // from the pointer alone would end.
        vltest::writeFile(path, std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        return QString::fromStdString(path);
    }
    // Returns the exception's text, or a null string when addFile succeeds, so one comparison
    // checks both that a file was refused and why.
    QString failureOf(const QString &path)
    {
        try {
            model.addFile(path);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

    vltest::TempDir dir;
    FirmawareTableModel model;
    // Declared after the model, whose address it takes, so it is built later and destroyed
    // earlier. In Warning mode a broken model rule is logged and does not fail the test.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(FirmwareTableModelTest, ShowsPathsOfDistinctImages)
{
    const QString first = file("long", "first.bin");
    const QString copy = file("long", "copy.bin");
    uitest::StructureSpies spies(model);
    model.addFile(first);
    // The baseline for three adds that must emit nothing: the same path, the same bytes under
    // another name, and an empty path.
    const int afterFirst = spies.total();
    model.addFile(first);
    model.addFile(copy);
    model.addFile(QString());
    EXPECT_EQ(spies.total(), afterFirst) << "a copy of an image changes nothing";
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.index(0, 0).data().toString(), first);
    EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
    EXPECT_FALSE(model.index(0, 1).data().isValid());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("ФАЙЛ"));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(model.images()[0].fileData, fwtest::image("long"));
}

TEST_F(FirmwareTableModelTest, ImagesDifferingOnlyInTheHeaderAreTwoRows)
{
    // Same payload, another target system byte.
    model.addFile(file("crc_os1", "a.bin"));
    model.addFile(file("crc_os2", "b.bin"));
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(FirmwareTableModelTest, FilesThatDoNotReadAddNothing)
{
    const QString missing = QString::fromStdString(dir.file("missing.bin"));
    // The letter between "файл" and "прошивкой" is the Latin c.
    EXPECT_EQ(failureOf(missing), QString::fromUtf8("Не удалось прочитать файл c прошивкой: ") + missing);
    EXPECT_TRUE(QString::fromUtf8("файл c прошивкой").contains(QChar(0x63)));
    EXPECT_EQ(failureOf(file("size_368", "short.bin")), "Wrong data");
    EXPECT_EQ(failureOf(file("size_0", "empty.bin")), "Wrong data");
    EXPECT_EQ(failureOf(file("version_2", "v2.bin")), QString::fromUtf8("Неизвестая версия формата: 2"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.paths().isEmpty());
}

TEST_F(FirmwareTableModelTest, RemovingKeepsPathsAndImagesTogether)
{
    const QString a = file("long", "a.bin");
    const QString b = file("exact", "b.bin");
    const QString c = file("crc_os3", "c.bin");
    for (const QString &path : {a, b, c})
        model.addFile(path);
    const std::vector<FirmwareImage> *images = &model.images();
    // Asks for rows 2 and 3 of a list that ends at row 2. The request is refused whole: c.bin in
    // row 2 is still there in the checks below.
    EXPECT_FALSE(model.removeRows(2, 2));
    ASSERT_TRUE(model.removeRows(0, 1));
    EXPECT_EQ(model.paths(), QStringList({b, c}));
    ASSERT_EQ(model.images().size(), 2u);
    EXPECT_EQ(model.images()[0].fileData, fwtest::image("exact"));
    EXPECT_EQ(model.images()[1].fileData, fwtest::image("crc_os3"));
    EXPECT_EQ(&model.images(), images) << "runs keep a pointer to the model's own list";
}

}  // namespace
