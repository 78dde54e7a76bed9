// Saving a signed list file while no administrator token is connected.
#include "files/model/bs_table_model.h"
#include "files/model/tests/signing/save_checks.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_testing.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Initialised before main() starts the tests, so the set-up is done when the first one runs.
const auto *const tokenProcess = vltokentest::installTokenProcess();

TEST(SaveWithoutAdminToken, FailsLogsAndKeepsTheEarlierFile)
{
    // States the precondition: with a token connected, the save below could succeed and prove
    // nothing about its absence.
    ASSERT_FALSE(vltokentest::TokenProcess::current().monitor().hasAdminToken());
    BsTableModel model;
    savetest::enterRows(model, {{"A", "addr", "srv", "1"}, {"Б", "b", "c", "2"}});
    vltest::TempDir dir;
    savetest::expectFailedSaveKeepsEarlierFile(model, dir.path(), QString::fromUtf8("Отсутствует токен администратора"));
}

TEST(SaveWithoutAdminToken, APathThatCannotBeWrittenFailsBeforeTheToken)
{
    BsTableModel model;
    savetest::enterRows(model, {{"A", "addr", "srv", "1"}});
    vltest::TempDir dir;
    savetest::GlobalLogWatch log;
    // A missing folder, and a folder where the file should be.
    EXPECT_FALSE(model.saveAsCms(QString::fromStdString(dir.file("missing/list.cms"))));
    EXPECT_FALSE(model.saveAsCms(QString::fromStdString(dir.path())));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.path())).isDir());
    EXPECT_TRUE(savetest::folderEntries(dir.path()).isEmpty());
    EXPECT_TRUE(log.saveFailures().isEmpty());
}

}  // namespace
