// What the initialisation page's loaders accept: regular files of at most
// 64 MiB. A FIFO (which would block the read) or a folder is refused before
// any table reads it.
#include "testing/temp_dir.h"
#include "ui/input_file_check.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace {

std::string refusal(const std::string &path)
{
    try {
        checkInputFile(QString::fromStdString(path));
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return {};
}

TEST(InputFileCheck, OnlyRegularFilesUpTo64MiB)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("small.pem"), "text");
    ASSERT_EQ(mkfifo(dir.file("fifo.crl").c_str(), 0600), 0);
    for (const auto &[name, size] : {std::pair<const char *, qint64>{"limit.bin", kMaxInputFileSize},
                                     {"over.bin", kMaxInputFileSize + 1}}) {
        QFile sparse(QString::fromStdString(dir.file(name)));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(size));
    }

    EXPECT_EQ(refusal(dir.file("small.pem")), "");
    EXPECT_EQ(refusal(dir.file("limit.bin")), "");
    EXPECT_EQ(refusal(dir.file("missing.pem")), "") << "the table reports a missing file itself";
    EXPECT_EQ(refusal(dir.file("fifo.crl")), "Не является обычным файлом: " + dir.file("fifo.crl"));
    EXPECT_EQ(refusal(dir.path()), "Не является обычным файлом: " + dir.path());
    EXPECT_EQ(refusal(dir.file("over.bin")), "Файл больше 64 МиБ: " + dir.file("over.bin"));
}

}  // namespace
