// The file manager opened on a file: ShowItems reaches a file manager on a
// private session bus (dbus-daemon), and without one xdg-open is started on
// the file's folder.
#include "platform/filemanager/file_manager.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ShowItems is looked for under this bus name, so the fake takes it in one test and the next test
// checks that nobody holds it.
const QString kService = QStringLiteral("org.freedesktop.FileManager1");

// A file manager on the bus, answering from a thread of its own (the
// caller's thread blocks in its call).
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList uris() const
    {
        QMutexLocker lock(&mutex_);
        return uris_;
    }

public slots:
    // QtDBus finds this slot by its name and argument types, a string list and a string, and runs
    // it in the thread the object lives in.
    void ShowItems(const QStringList &uris, const QString &)
    {
        // The slot writes from the bus thread while the test reads through uris(), so both take
        // the lock.
        QMutexLocker lock(&mutex_);
        uris_ << uris;
    }

private:
    mutable QMutex mutex_;
    QStringList uris_;
};

struct Started {
    QString program;
    QStringList arguments;
};

// The bus is shared by the whole suite, while the replaced calls and the record of what was
// started are new for each test.
class FileManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A bus of our own that starts no service by itself, so no file
        // manager installed on the machine can answer.
        config_ = new vltest::TempDir;
        // The socket is made inside the temporary folder, and the policy lets any connection own
        // any name, which the fake needs to register its own.
        vltest::writeFile(config_->file("bus.conf"),
                          "<busconfig><type>session</type><listen>unix:dir=" + config_->path() +
                              "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>");
        const vltest::ProcessResult daemon =
            vltest::runProcess({"dbus-daemon", "--config-file=" + config_->file("bus.conf"), "--fork",
                                "--print-address=1", "--print-pid=1"});
        ASSERT_EQ(daemon.exitCode, 0) << daemon.err;
        // Both prints go to standard output, the address on the first line and the process id on
        // the second, where atoi stops at the line's end.
        const std::size_t end = daemon.out.find('\n');
        address_ = new std::string(daemon.out.substr(0, end));
        daemonPid_ = std::atoi(daemon.out.substr(end + 1).c_str());
        // Read by the session bus connection when it is first made.
        setenv("DBUS_SESSION_BUS_ADDRESS", address_->c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // A daemon that never started leaves 0 here, and kill with 0 would signal the test's own
        // process group.
        if (daemonPid_ > 0)
            kill(daemonPid_, SIGTERM);
        delete address_;
        delete config_;
    }

    void SetUp() override
    {
        // Only startDetached is replaced. showItems stays empty, which stands for the real call,
        // so the tests do go over the bus.
        calls.startDetached = [this](const QString &program, const QStringList &arguments) {
            started.push_back({program, arguments});
            return true;
        };
        filemanager::setFileManagerCalls(&calls);
    }
    // The calls are not owned and end with the fixture, so the pointer must be taken back first.
    void TearDown() override { filemanager::setFileManagerCalls(nullptr); }

    filemanager::FileManagerCalls calls;
    std::vector<Started> started;
    static vltest::TempDir *config_;
    static std::string *address_;
    static int daemonPid_;
};

vltest::TempDir *FileManagerTest::config_ = nullptr;

std::string *FileManagerTest::address_ = nullptr;
int FileManagerTest::daemonPid_ = 0;

TEST_F(FileManagerTest, AFileManagerOnTheBusShowsTheFileSelected)
{
    QThread thread;
    FakeFileManager fileManager;
    // Left in the test's thread, the slot could not run while that thread waits for the answer.
    fileManager.moveToThread(&thread);
    thread.start();
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(*address_), "fake-file-manager");
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                          QDBusConnection::ExportAllSlots));
    // The name comes after the object, so whoever sees the service also finds the object behind
    // it.
    ASSERT_TRUE(connection.registerService(kService));

    EXPECT_TRUE(filemanager::showFileInFolder(QStringLiteral("/srv/Мои заявки/ruvevInitCerRequest.pem")));
    // Each UTF-8 byte outside ASCII is percent-encoded, as "М" becomes %D0%9C, and the space
    // becomes %20, while the slashes stay.
    EXPECT_EQ(fileManager.uris(),
              QStringList{"file:///srv/%D0%9C%D0%BE%D0%B8%20%D0%B7%D0%B0%D1%8F%D0%B2%D0%BA%D0%B8/ruvevInitCerRequest.pem"});
    EXPECT_TRUE(started.empty());

    // The bus outlives this test, and a name left registered would break the tests that expect no
    // file manager.
    connection.unregisterService(kService);
    connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus("fake-file-manager");
    thread.quit();
    // A QThread must not be destroyed while it still runs.
    thread.wait();
}

TEST_F(FileManagerTest, WithoutAFileManagerXdgOpenOpensTheFolderAsOneArgument)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
    // The folder is all that precedes the last slash, so the spaces, the semicolon and the "~"
    // must arrive unchanged in a single argument.
    EXPECT_TRUE(filemanager::showFileInFolder(QStringLiteral("/srv/Мои заявки; rm -rf ~/ruvevInitCerRequest.pem")));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "xdg-open");
    EXPECT_EQ(started[0].arguments, QStringList{QString::fromUtf8("/srv/Мои заявки; rm -rf ~")});
}

TEST_F(FileManagerTest, ARelativePathIsShownFromTheCurrentFolder)
{
    EXPECT_TRUE(filemanager::showFileInFolder(QStringLiteral("request.pem")));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, QStringList{QDir::currentPath()});
}

}  // namespace

int main(int argc, char **argv)
{
    // QtDBus expects the application object to exist before the session bus connection is made.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "file_manager_test.moc"
