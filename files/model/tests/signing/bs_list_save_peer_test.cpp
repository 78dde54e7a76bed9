// Signed list files as an independent reader sees them: Debian's openssl
// with its GOST engine verifies the administrator token's signature and
// gives back the list text python's cp1251 codec writes.
#include "files/model/bs_table_model.h"
#include "files/model/tests/signing/save_checks.h"
#include "testing/bs_list/bs_list_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const auto *const tokenProcess = vltokentest::installTokenProcess();

// What a peer needs to check the administrator token's signatures: its
// certificate (not inside the message) and the bank's root and intermediate
// CA as trusted (openssl cms looks for the signer's chain only in the message
// and in the trusted file). The token stays registered with the monitor.
struct PeerFiles {
    vltest::TempDir dir;
    std::string certificate = dir.file("admin.pem");
    std::string trusted = dir.file("bank.pem");
};

const PeerFiles &peerFiles()
{
    static const std::unique_ptr<PeerFiles> files = [] {
        auto made = std::make_unique<PeerFiles>();
        vltest::writeFile(made->certificate, vltokentest::createReadyAdminToken().certificate.toStdString());
        vltest::writeFile(made->trusted, vltest::readFile(vltokentest::tokenFixturePath("root.pem"))
                                             + vltest::readFile(vltokentest::tokenFixturePath("ca.pem")));
        return made;
    }();
    return *files;
}

struct SavedList {
    const char *fixture;  // the list python wrote with the same rows
    std::vector<savetest::Row> rows;
};

void PrintTo(const SavedList &list, std::ostream *out)
{
    *out << list.fixture;
}

class SavedListFile : public ::testing::TestWithParam<SavedList> {};

TEST_P(SavedListFile, VerifiesWithDebiansOpensslAndHoldsPythonsText)
{
    const SavedList &list = GetParam();
    BsTableModel model;
    savetest::enterRows(model, list.rows);
    vltest::TempDir dir;
    const std::string path = dir.file("list.cms");
    vltest::writeFile(path, "an earlier list file, longer than nothing at all");
    const PeerFiles &peer = peerFiles();

    ASSERT_TRUE(model.saveAsCms(QString::fromStdString(path)));

    const QByteArray saved = QByteArray::fromStdString(vltest::readFile(path));
    EXPECT_TRUE(saved.startsWith("-----BEGIN CMS-----\r\n")) << saved.left(40).toStdString();
    EXPECT_TRUE(saved.endsWith("\r\n-----END CMS-----\r\n")) << saved.right(40).toStdString();
    EXPECT_TRUE(savetest::everyLineEndsInCrLf(saved));
    EXPECT_EQ(savetest::folderEntries(dir.path()), QStringList{"list.cms"});

    const vltest::ProcessResult verified = vltokentest::peerOpenssl(
        {"cms", "-verify", "-binary", "-inform", "PEM", "-in", path, "-certfile", peer.certificate, "-CAfile", peer.trusted});
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(QByteArray::fromStdString(verified.out), vltest::bsListContent(list.fixture));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SavedListFile,
    ::testing::Values(SavedList{"two_rows", {{"A", "addr", "srv", "1"}, {"Б", "b", "c", "2"}}},
                      SavedList{"cyrillic",
                                {{"Система «Ёлка» №1", "ёлка.рф", "tls.ёлка.рф:443", "2"},
                                 {"Касса — тонкий клиент", "касса.рф", "сервер", "1"}}},
                      SavedList{"empty", {}}),
    [](const ::testing::TestParamInfo<SavedList> &info) { return std::string(info.param.fixture); });

}  // namespace
