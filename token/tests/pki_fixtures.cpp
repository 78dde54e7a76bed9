#include "token/tests/pki_fixtures.h"

#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace pkitest {

namespace {

namespace fs = std::filesystem;

std::string scriptPath()
{
    return vltest::sourceDir() + "/token/tests/make_pki_fixtures.sh";
}

// Fixtures are current when their stamp names the script they came from.
std::string scriptStamp()
{
    return std::to_string(std::hash<std::string>{}(vltest::readFile(scriptPath())));
}

bool isCurrent(const fs::path &dir, const std::string &stamp)
{
    std::ifstream in(dir / "stamp");
    std::string found;
    return in && std::getline(in, found) && found == stamp;
}

// Holds an exclusive lock on a file for its lifetime.
class FileLock {
public:
    explicit FileLock(const fs::path &path) : fd_(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600))
    {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path.string());
    }
    ~FileLock() { close(fd_); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int fd_;
};

std::string makeFixtures()
{
    const fs::path parent = fs::path(vltest::buildDir()) / "token";
    const fs::path dir = parent / "pki-fixtures";
    fs::create_directories(parent);
    const std::string stamp = scriptStamp();
    FileLock lock(parent / "pki-fixtures.lock");
    if (isCurrent(dir, stamp))
        return dir.string();

    fs::remove_all(dir);
    const fs::path work = parent / "pki-fixtures.tmp";
    fs::remove_all(work);
    fs::create_directories(work);
    vltest::ProcessOptions options;
    options.env["OPENSSL_CONF"] = vltest::gostPeerOpensslConf();
    const vltest::ProcessResult result = vltest::runProcess({"sh", scriptPath(), work.string()}, options);
    if (result.exitCode != 0)
        throw std::runtime_error("making the PKI fixtures failed: " + result.err);
    vltest::writeFile((work / "stamp").string(), stamp + "\n");
    fs::rename(work, dir);
    return dir.string();
}

}  // namespace

const std::string &fixtureDir()
{
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] { dir = makeFixtures(); });
    return dir;
}

std::string fixtureText(const std::string &name)
{
    return vltest::readFile(fixtureDir() + "/" + name);
}

QByteArray fixture(const std::string &name)
{
    const std::string text = fixtureText(name);
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

}  // namespace pkitest
