// The request file replaces the earlier request only once the new one has
// been written completely.
#include "testing/temp_dir.h"
#include "workflows/request_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <sys/resource.h>

#include <csignal>
#include <string>

namespace {

const QString kPem = QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n");

QString pathIn(const vltest::TempDir &dir) { return QString::fromStdString(dir.file("request.pem")); }

// Files in the folder, so that a temporary file left behind shows.
QStringList filesIn(const vltest::TempDir &dir)
{
    return QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden);
}

// Writes beyond `bytes` fail with EFBIG while this lives, as on a full disk.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so an instance should live only around the writes
    // meant to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG instead.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered, because an unprivileged process could not raise a
        // lowered hard limit again in the destructor.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(RequestFile, ReplacesTheEarlierRequestWhenCommitted)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("request.pem"), "earlier request\n");
    RequestFile file(pathIn(dir));
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(kPem));
    // Written text must not show under the final name before commit().
    EXPECT_EQ(vltest::readFile(dir.file("request.pem")), "earlier request\n");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(QString::fromStdString(vltest::readFile(dir.file("request.pem"))), kPem);
    EXPECT_EQ(filesIn(dir), QStringList{"request.pem"});
}

TEST(RequestFile, KeepsTheEarlierRequestWhenNotCommitted)
{
    vltest::TempDir dir;
    // The inner block destroys the uncommitted RequestFile before the folder is looked at, so its
    // clean-up is checked too.
    vltest::writeFile(dir.file("request.pem"), "earlier request\n");
    {
        RequestFile file(pathIn(dir));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(kPem));
    }
    EXPECT_EQ(vltest::readFile(dir.file("request.pem")), "earlier request\n");
    EXPECT_EQ(filesIn(dir), QStringList{"request.pem"});
}

TEST(RequestFile, CannotBeOpenedWhereAFolderStands)
{
    vltest::TempDir dir;
    // A folder takes the very name of the request file, and it must still be there after the
    // refused open().
    ASSERT_TRUE(QDir().mkdir(pathIn(dir)));
    RequestFile file(pathIn(dir));
    EXPECT_FALSE(file.open());
    EXPECT_TRUE(QFileInfo(pathIn(dir)).isDir());
}

TEST(RequestFile, CannotBeOpenedInAFolderThatIsNotThere)
{
    vltest::TempDir dir;
    RequestFile file(QString::fromStdString(dir.file("missing/request.pem")));
    EXPECT_FALSE(file.open());
}

// A short write is a failure, not a request: the earlier one stays.
TEST(RequestFile, AShortWriteFailsAndKeepsTheEarlierRequest)
{
    vltest::TempDir dir;
    vltest::writeFile(dir.file("request.pem"), "earlier request\n");
    // kPem has 75 characters, so 200 copies make 15000 bytes against a limit of 1024.
    const QString longPem = kPem.repeated(200);  // beyond the limit below
    bool written = false;
    bool committed = false;
    {
        RequestFile file(pathIn(dir));
        ASSERT_TRUE(file.open());
        // Set after open(), so that only writing and committing meet the limit. Declared after the
        // file, it is also destroyed first, and the file is cleaned up under the normal limit.
        FileSizeLimit limit(1024);
        written = file.write(longPem);
        // Buffered data may reach the disk only at commit, so the failure may show in either call;
        // the test accepts both.
        committed = written && file.commit();
    }
    EXPECT_FALSE(written && committed);
    EXPECT_EQ(vltest::readFile(dir.file("request.pem")), "earlier request\n");
    EXPECT_EQ(filesIn(dir), QStringList{"request.pem"});
}

}  // namespace
