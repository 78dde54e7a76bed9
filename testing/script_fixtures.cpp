#include "testing/script_fixtures.h"

#include "testing/paths.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace vltest {

namespace {

namespace fs = std::filesystem;

// The fixtures are current when their stamp names the inputs they came from.
std::string stampOf(const ScriptFixtures &fixtures)
{
    std::string all;
    for (const std::string &input : fixtures.inputs)
        all += input + '\n' + readFile(input) + '\n';
    for (const std::string &part : fixtures.command)
        all += part + '\n';
    return std::to_string(std::hash<std::string>{}(all));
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

}  // namespace

std::string scriptFixtureDir(const ScriptFixtures &fixtures)
{
    const fs::path parent = fs::path(buildDir()) / "fixtures";
    const fs::path dir = parent / fixtures.name;
    fs::create_directories(parent);
    const std::string stamp = stampOf(fixtures);
    FileLock lock(parent / (fixtures.name + ".lock"));
    if (isCurrent(dir, stamp))
        return dir.string();

    fs::remove_all(dir);
    const fs::path work = parent / (fixtures.name + ".tmp");
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::string> command = fixtures.command;
    command.push_back(work.string());
    ProcessOptions options;
    options.env = fixtures.env;
    const ProcessResult result = runProcess(command, options);
    if (result.exitCode != 0)
        throw std::runtime_error("making the fixtures " + fixtures.name + " failed: " + result.err);
    writeFile((work / "stamp").string(), stamp + "\n");
    fs::rename(work, dir);
    return dir.string();
}

}  // namespace vltest
