// Saving a signed list file with an administrator token present: what is
// written reads back, and whatever fails on the way keeps an earlier file.
#include "files/model/bs_table_model.h"
#include "files/model/tests/signing/save_checks.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_testing.h"
#include "token/openssl_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const auto *const tokenProcess = vltokentest::installTokenProcess();

const char kAdminSerial[] = "0AD70013";
constexpr unsigned long kDeviceError = 0x30;

void ensureAdminToken()
{
    // Prepared once; the monitor keeps it registered for the whole program.
    static const bool prepared = (vltokentest::createReadyAdminToken(kAdminSerial), true);
    (void)prepared;
}

class SaveWithAdminToken : public ::testing::Test {
protected:
    void SetUp() override { ensureAdminToken(); }
    vltest::TempDir dir;
};

TEST_F(SaveWithAdminToken, ReplacesAnEarlierFileWithOneThatReadsBack)
{
    BsTableModel model;
    savetest::enterRows(model, {{"Касса", "касса.рф", "tls.касса.рф:443", "2"}, {"A", "", "srv", "1"}});
    const std::string path = dir.file("list.cms");
    vltest::writeFile(path, "earlier");
    savetest::GlobalLogWatch log;

    ASSERT_TRUE(model.saveAsCms(QString::fromStdString(path)));

    const QByteArray saved = QByteArray::fromStdString(vltest::readFile(path));
    EXPECT_TRUE(savetest::everyLineEndsInCrLf(saved));
    EXPECT_EQ(readCmsContent(saved), model.toListBytes());
    EXPECT_EQ(savetest::folderEntries(dir.path()), QStringList{"list.cms"});
    EXPECT_TRUE(log.saveFailures().isEmpty());

    BsTableModel reread;
    reread.readFile(QString::fromStdString(path));
    ASSERT_EQ(reread.rows().size(), model.rows().size());
    for (size_t i = 0; i < model.rows().size(); ++i)
        EXPECT_EQ(reread.rows()[i].toLine(), model.rows()[i].toLine());
}

// A list file that may be written in a folder that takes no new file: the
// file is written in place, and only once signed.
TEST_F(SaveWithAdminToken, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace)
{
    BsTableModel model;
    savetest::enterRows(model, {{"A", "addr", "srv", "1"}});
    const std::string path = dir.file("list.cms");
    vltest::writeFile(path, "earlier");
    auto &bus = vltokentest::TokenProcess::current().tokens();
    bool failedSignatureSaved = true;
    std::string afterFailure;
    bool saved = false;
    {
        savetest::FolderWithoutNewFiles readOnly(dir.path());
        if (!readOnly.refusesNewFiles())
            GTEST_SKIP() << "this system lets the test write into a read-only folder";
        bus.fail(kAdminSerial, "C_Sign", kDeviceError);
        failedSignatureSaved = model.saveAsCms(QString::fromStdString(path));
        afterFailure = vltest::readFile(path);
        bus.clearFailures();
        saved = model.saveAsCms(QString::fromStdString(path));
    }
    EXPECT_FALSE(failedSignatureSaved);
    EXPECT_EQ(afterFailure, "earlier");
    ASSERT_TRUE(saved);
    EXPECT_EQ(readCmsContent(QByteArray::fromStdString(vltest::readFile(path))), model.toListBytes());
    EXPECT_EQ(savetest::folderEntries(dir.path()), QStringList{"list.cms"});
}

TEST_F(SaveWithAdminToken, AFailedSignatureKeepsTheEarlierFile)
{
    BsTableModel model;
    savetest::enterRows(model, {{"A", "addr", "srv", "1"}});
    auto &bus = vltokentest::TokenProcess::current().tokens();
    bus.fail(kAdminSerial, "C_Sign", kDeviceError);
    savetest::expectFailedSaveKeepsEarlierFile(model, dir.path(), "CMS_sign failed: ");
    bus.clearFailures();

    // The token itself is fine: the next save goes through.
    EXPECT_TRUE(model.saveAsCms(QString::fromStdString(dir.file("list.cms"))));
}

TEST_F(SaveWithAdminToken, ARowThatCannotBeWrittenFaithfullyIsRefused)
{
    // A ';' would shift the fields when read back; '✓' has no Windows-1251
    // byte and would be written as '?' while its thumbprint hashes '✓'.
    const savetest::Row refused[] = {
        {"A;B", "addr", "srv", "1"},
        {"A", "addr", "srv", "1;"},
        {"A", "addr", "srv ✓", "1"},
        {"✓", "addr", "srv", "1"},
    };
    for (const savetest::Row &row : refused) {
        SCOPED_TRACE(std::string(row[0]) + "|" + row[1] + "|" + row[2] + "|" + row[3]);
        BsTableModel model;
        savetest::enterRows(model, {{"Б", "b", "c", "2"}, row});
        savetest::expectFailedSaveKeepsEarlierFile(
            model, dir.path(), QString::fromUtf8("Недопустимый символ в строке 2 списка бизнес-систем"));
    }
}

}  // namespace
