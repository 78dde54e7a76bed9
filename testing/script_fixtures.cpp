/*
 * Builds a fixture directory by running its script into a work directory beside it, stamping the
 * result and renaming it into place. A lock file per directory makes concurrent test programs take
 * turns, and the stamp tells a later caller whether the script must run again.
 */
#include "testing/script_fixtures.h"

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

// Fixtures are current when their stamp names the script and inputs they came from.
std::string scriptStamp(const FixtureScript &fixtures)
{
    std::string contents = readFile(fixtures.script);
    // The NUL marks where one file ends, so script "ab" with input "c" hashes other contents than
    // "a" with "bc".
    for (const std::string &input : fixtures.inputs)
        contents += '\0' + readFile(input);
    return std::to_string(std::hash<std::string>{}(contents));
}

bool isCurrent(const fs::path &dir, const std::string &stamp)
{
    // A missing directory or stamp fails to open and counts as not current.
    std::ifstream in(dir / "stamp");
    std::string found;
    return in && std::getline(in, found) && found == stamp;
}

// Holds an exclusive lock on a file for its lifetime.
class FileLock {
public:
    // O_CLOEXEC keeps the script started under the lock from inheriting the descriptor, which
    // would hold the lock for as long as a process had it open.
    explicit FileLock(const fs::path &path) : fd_(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path.string());
        if (flock(fd_, LOCK_EX) != 0) {
            // The destructor does not run for a constructor that throws, so the descriptor is
            // closed here.
            close(fd_);
            throw std::runtime_error("cannot lock " + path.string());
        }
    }
    ~FileLock() { close(fd_); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int fd_;
};

}  // namespace

std::string makeScriptFixtures(const FixtureScript &fixtures)
{
    const fs::path dir = fixtures.directory;
    fs::create_directories(dir.parent_path());
    const std::string stamp = scriptStamp(fixtures);
    // Locked before the stamp is compared: a program that waited here finds the other's finished
    // fixtures and returns them. The lock file lies outside the directory, which is deleted and
    // replaced below.
    FileLock lock(dir.string() + ".lock");
    if (isCurrent(dir, stamp))
        return dir.string();

    fs::remove_all(dir);
    const fs::path work = dir.string() + ".tmp";
    // Clears what a failed or interrupted run left behind.
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::string> argv = fixtures.command;
    argv.push_back(fixtures.script);
    argv.push_back(work.string());
    ProcessOptions options;
    options.env = fixtures.env;
    const ProcessResult result = runProcess(argv, options);
    if (result.exitCode != 0)
        throw std::runtime_error("making the fixtures of " + fixtures.script + " failed: " + result.err);
    // Written after the script has succeeded and before the rename, so a directory with a matching
    // stamp holds a complete set.
    writeFile((work / "stamp").string(), stamp + "\n");
    fs::rename(work, dir);
    return dir.string();
}

}  // namespace vltest
