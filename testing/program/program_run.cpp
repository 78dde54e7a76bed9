/*
 * Sets up a private installation of the program in a temporary folder and drives one run of it
 * from outside. ProgramFolder places the program and its helper there and adds settings, a
 * database and tokens on request. ProgramRun starts that program as soon as it is constructed,
 * directly or inside launcher commands, so whatever the program needs at start must be in the
 * folder first. Output goes from the process's pipes through readAvailable into lines_, which the
 * waits search for tab-separated lines. Nothing is read in the background: new output arrives only
 * during a wait, killHard or errorOutput.
 */
#include "testing/program/program_run.h"

#include "testing/paths.h"
#include "testing/process.h"
#include "testing/test_databases.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vlprogramtest {

namespace {

// The longest single block on the process. The wait loops recheck the timer and the process state
// after each slice, so a wait can overrun its time-out by about this much.
constexpr int kReadSliceMs = 20;

// A hard link keeps the program's folder where the link is; across file
// systems a copy does the same.
void placeProgram(const std::string &from, const std::string &to)
{
    // A hard link shares its inode with the built program: writing to the placed file or changing
    // its mode would change the build's own. Any failure to link, not only a different file
    // system, leads on to the copy.
    if (::link(from.c_str(), to.c_str()) == 0)
        return;
    // QFile::copy does not overwrite, so a target that already exists ends in the exception.
    if (!QFile::copy(QString::fromStdString(from), QString::fromStdString(to)))
        throw std::runtime_error("cannot place " + from + " in " + to + ": " + std::strerror(errno));
    QFile::setPermissions(QString::fromStdString(to), QFile::permissions(QString::fromStdString(from)));
}

std::string baseName(const std::string &path) { return QFileInfo(QString::fromStdString(path)).fileName().toStdString(); }

// A text shorter than the prefix compares unequal, so it needs no length check.
bool hasPrefix(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Arguments: the stand-in folder, the user's id and group id, the command.
// Without root the mount takes a user namespace of its own (mapped to
// root), and the command then runs as the user again, in a second one.
constexpr char kInstanceLockLauncher[] = R"(
set -eu
folder=$1 user=$2 group=$3
shift 3
home=$(getent passwd "$user" | cut -d: -f6) || home=
# The stand-in shadows the place the program keeps its lock in, ~/.cache,
# so that the program's own walk finds the stand-in there (and makes the
# folder telvoinit in it); nothing here copies how the walk decides.
if [ -n "$home" ] && [ -d "$home" ]; then
  # Made as the program would make it, else the program would make it in the
  # real home, beside the user's own lock.
  [ -e "$home/.cache" ] || [ -L "$home/.cache" ] || mkdir -m 0700 "$home/.cache"
  # A link is followed: its target is shadowed, in this namespace alone.
  mount --bind "$folder" "$home/.cache"
elif [ -d "/run/user/$user" ]; then
  # Without a home, the program's next place.
  mount --bind "$folder" "/run/user/$user"
fi
[ "$user" = 0 ] && exec "$@"
exec unshare --map-user="$user" --map-group="$group" "$@"
)";

// Arguments: the checkout, the program's folder, "print-server" or
// "no-print-server", the program. scripts/run.sh's first-run steps, their
// words on stderr: the program's standard input and output stay the
// caller's. Not exec'd, as in run.sh: the print server stops once the
// program has ended.
constexpr char kFirstRunLauncher[] = R"(
set -euo pipefail
root=$1 dir=$2 print_server=$3
shift 3
source "$root/scripts/demo-tokens.sh"
prepare_first_run "$dir" >&2
if [ "$print_server" = print-server ]; then
  source "$root/scripts/print-server.sh"
  start_print_server "$dir" >&2
fi
"$@"
)";

}  // namespace

std::vector<std::string> firstRunLauncher(const ProgramFolder &folder, bool startPrintServer)
{
    // bash -c takes the first word after the script as $0, which "first-run" fills; the next three
    // become $1 to $3. The program and its arguments, appended by ProgramRun, are what "$@" holds
    // after the script's shift.
    return {"bash", "-c", kFirstRunLauncher, "first-run", vltest::sourceDir(), folder.dir(),
            startPrintServer ? "print-server" : "no-print-server"};
}

std::vector<std::string> instanceLockLauncher(const ProgramFolder &folder)
{
    // Private propagation keeps the bind mount inside the new namespace, so the rest of the
    // machine still sees the real folder.
    std::vector<std::string> command{"unshare", "--mount", "--propagation", "private"};
    if (::geteuid() != 0)
        command.push_back("--map-root-user");
    // "instance-lock" only fills $0. The ids are read here, before unshare, because inside the
    // first namespace the user appears as root. For user and group 1000 the script gets the
    // folder, 1000, 1000 and then the command to run.
    for (const std::string &part : {std::string("sh"), std::string("-c"), std::string(kInstanceLockLauncher),
                                    std::string("instance-lock"), folder.instanceFolder(),
                                    std::to_string(::geteuid()), std::to_string(::getegid())})
        command.push_back(part);
    return command;
}

// The base name of this path is also how ProgramRun recognises that a folder holds the test host.
std::string hostProgram() { return vltest::buildDir() + "/testing/program/vl_program_host"; }
std::string workstationProgram() { return vltest::buildDir() + "/telvoinit"; }

std::vector<std::string> fields(const std::string &line)
{
    // Empty fields are kept: "BOX\t\tx" gives "BOX", "" and "x", a trailing tab gives an empty
    // last field, and an empty line gives one empty field. Positions therefore stay fixed whatever
    // a field holds.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

// The initialisers build on each other: dir_ needs tmp_, and program_ needs dir_ through file().
// Members are initialised in the order the class declares them, so that order must stay. With
// subfolder "a/b" the program lands in a/b below the temporary folder.
ProgramFolder::ProgramFolder(const std::string &program, const std::string &subfolder)
    : dir_(subfolder.empty() ? tmp_.path() : tmp_.file(subfolder)), program_(file(baseName(program)))
{
    std::filesystem::create_directories(dir_);
    placeProgram(program, program_);
    placeProgram(vltest::buildDir() + "/telvoinithelper64", file("telvoinithelper64"));
}

std::string ProgramFolder::instanceFolder() const
{
    // A folder of its own: tests open the program's folder to others.
    const std::string folder = file("instance");
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

const std::string &ProgramFolder::databaseConnectionString()
{
    // An empty string means that the database has not been made yet; later calls return the stored
    // string and leave the data alone.
    if (connectionString_.empty())
        connectionString_ = vltest::createSqliteDatabase(file("telvoinit.db"));
    return connectionString_;
}

std::string ProgramFolder::query(const std::string &sql)
{
    // Called for its side effect: sqlite3 would otherwise create an empty telvoinit.db, and the
    // SQL would run without the schema.
    databaseConnectionString();
    vltest::ProcessOptions options;
    options.input = sql;
    // With -bail sqlite3 stops at the first failing statement and exits non-zero, which becomes
    // the exception below. Statements before it have already taken effect.
    const vltest::ProcessResult result = vltest::runProcess({"sqlite3", "-bail", file("telvoinit.db")}, options);
    if (result.exitCode != 0)
        throw std::runtime_error("sqlite3 failed: " + result.err);
    return result.out;
}

void ProgramFolder::writeSettings(const std::string &ini) const { vltest::writeFile(file("settings.ini"), ini); }

void ProgramFolder::writeStandardSettings(const std::string &extra)
{
    // Makes the database if there is none yet. Since `extra` follows the [Certificate] section,
    // keys in it belong to that section unless it opens one of its own.
    writeSettings("[Database]\nConnectionString=\"" + databaseConnectionString() +
                  "\"\n"
                  "[Token]\nResetDriveTimeout=5\nResetAllDrivesTimeout=60\nMaxUnusedDevices=500\n"
                  "[KeyPairParameters]\nUserKeyPairParamset=A\nAdminKeyPairParamset=A\n"
                  "[Certificate]\nCaHost=ca.bank.test\n" +
                  extra);
}

std::vector<std::string> ProgramFolder::logFiles() const
{
    std::vector<std::string> out;
    const QDir logs(QString::fromStdString(file("logs")));
    // QDir::Time puts the latest modified file first and Reversed turns that round, so the newest
    // is last, where lastLogEntry takes it.
    for (const QString &name : logs.entryList(QDir::Files, QDir::Time | QDir::Reversed))
        out.push_back(logs.filePath(name).toStdString());
    return out;
}

std::vector<std::string> ProgramFolder::logEntries(const std::string &logFile) const
{
    std::vector<std::string> entries;
    QFile log(QString::fromStdString(logFile));
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    QString text = QString::fromUtf8(log.readAll());
    // Without this the split would end in an empty line, which would be added to the last entry as
    // a stray line break.
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    // In "[10:20:30:123] saved" the bracket closes at index 13 and the text starts at 15, giving
    // "saved". Lines before the first timestamp have no entry to join and are dropped.
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        // "[HH:mm:ss:zzz] text"; the lines after it up to the next such
        // line are the rest of an entry that holds line breaks.
        if (line.size() > 15 && line.startsWith(QLatin1Char('[')) && line.at(13) == QLatin1Char(']'))
            entries.push_back(line.mid(15).toStdString());
        else if (!entries.empty())
            entries.back() += "\n" + line.toStdString();
    }
    return entries;
}

std::string ProgramFolder::lastLogEntry() const
{
    const std::vector<std::string> files = logFiles();
    if (files.empty())
        return std::string();
    const std::vector<std::string> entries = logEntries(files.back());
    return entries.empty() ? std::string() : entries.back();
}

std::vector<int> ProgramFolder::helperProcesses() const
{
    std::vector<int> out;
    const std::string helper = file("telvoinithelper64");
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        // The link names the path the process was started from, so helpers of other folders differ
        // even where they are hard links to the same file. An entry whose link cannot be read
        // gives an empty target and does not match.
        const QString exe = QFileInfo(proc.filePath(entry) + QStringLiteral("/exe")).symLinkTarget();
        if (exe.toStdString() == helper)
            out.push_back(pid);
    }
    return out;
}

bool ProgramFolder::waitUntilNoHelper(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // The processes are looked at before the time, so a time-out of 0 still succeeds when no
    // helper runs.
    while (!helperProcesses().empty()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        ::usleep(50000);
    }
    return true;
}

void ProgramFolder::makeDemoTokens(int userTokens)
{
    // The database must exist before the tool is given its path.
    databaseConnectionString();
    const vltest::ProcessResult made =
        vltest::runProcess({vltest::buildDir() + "/testing/program/vl_demo_tokens", "--database",
                            file("telvoinit.db"), "--user-tokens", std::to_string(userTokens)});
    if (made.exitCode != 0)
        throw std::runtime_error("vl_demo_tokens failed: " + made.err + made.out);
}

ProgramRun::ProgramRun(ProgramFolder &folder, RunOptions options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::vector<std::string> command;
    // The test host takes its one lock folder from the environment; the
    // real program knows only its own lock folders.
    const bool host = folder.program() == folder.file(baseName(hostProgram()));
    if (options.ownInstanceLock && host)
        environment.insert(QStringLiteral("VL_HOST_INSTANCE_FOLDER"), QString::fromStdString(folder.instanceFolder()));
    else
        command = instanceLockLauncher(folder);
    // Applied after the lock folder, so a test's own value replaces it. Removals come last and win
    // over a name that is also in env.
    for (const auto &[name, value] : options.env)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    for (const std::string &name : options.unsetEnv)
        environment.remove(QString::fromStdString(name));
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(QString::fromStdString(folder.dir()));
    // The lock launcher is outermost, then the caller's launcher, the program and its arguments.
    // Each launcher runs whatever follows it, so the caller's launcher already sees the shadowed
    // lock folder.
    command.insert(command.end(), options.launcher.begin(), options.launcher.end());
    command.push_back(folder.program());
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    process_.start(QString::fromStdString(command.front()), arguments);
    // This covers only the first command of the chain. When a launcher starts but the program
    // behind it does not, the constructor succeeds and the failure shows in the exit code and
    // errorOutput.
    if (!process_.waitForStarted())
        throw std::runtime_error("cannot start " + folder.program() + ": " + process_.errorString().toStdString());
}

// Waiting after the kill means the started process has ended before a folder declared ahead of the
// run is removed.
ProgramRun::~ProgramRun()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

void ProgramRun::readAvailable()
{
    partial_ += process_.readAllStandardOutput().toStdString();
    errors_ += process_.readAllStandardError().toStdString();
    std::size_t end = 0;
    // Only complete lines are moved on: after "STEP\ta\t5\nEVE" the first part becomes a line and
    // "EVE" stays in partial_ until its newline arrives. lines_ and returned_ must grow together,
    // as the waits use one index for both.
    while ((end = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, end));
        returned_.push_back(false);
        partial_.erase(0, end + 1);
    }
}

std::string ProgramRun::waitForLine(const std::function<bool(const std::string &)> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Starts at 0 on every call, so lines that earlier waits passed over can still match. Within
    // one call each line is tested once. A returned line is marked, so waiting twice for the same
    // event needs two such lines.
    std::size_t checked = 0;
    for (;;) {
        readAvailable();
        for (; checked < lines_.size(); ++checked) {
            if (!returned_[checked] && condition(lines_[checked])) {
                returned_[checked] = true;
                return lines_[checked];
            }
        }
        // The program may have written its last lines and ended between the read above and this
        // check, so the output is read and searched once more before giving up.
        if (process_.state() == QProcess::NotRunning || timer.elapsed() >= timeoutMs) {
            readAvailable();
            for (; checked < lines_.size(); ++checked)
                if (!returned_[checked] && condition(lines_[checked])) {
                    returned_[checked] = true;
                    return lines_[checked];
                }
            return std::string();
        }
        process_.waitForReadyRead(kReadSliceMs);
    }
}

std::string ProgramRun::waitForEvent(const std::string &name, int timeoutMs)
{
    // The tab after the name stops "database" from matching "database-connected"; the second test
    // accepts an event without further fields.
    return waitForLine(
        [&name](const std::string &line) { return hasPrefix(line, "EVENT\t" + name + "\t") || line == "EVENT\t" + name; },
        timeoutMs);
}

std::string ProgramRun::waitForStep(const std::string &name, int timeoutMs)
{
    return waitForLine([&name](const std::string &line) { return hasPrefix(line, "STEP\t" + name + "\t"); },
                       timeoutMs);
}

std::string ProgramRun::stepLine(const std::string &name) const
{
    // Reads nothing from the process, so it finds only what an earlier wait has brought in.
    for (const std::string &line : lines_)
        if (hasPrefix(line, "STEP\t" + name + "\t"))
            return line;
    return std::string();
}

void ProgramRun::send(const std::string &command)
{
    process_.write(QByteArray::fromStdString(command + "\n"));
    // write() only queues the bytes; waiting here sends them without an event loop.
    process_.waitForBytesWritten();
}

std::optional<int> ProgramRun::waitForExit(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (process_.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs) {
        process_.waitForFinished(kReadSliceMs);
        // Reading while waiting keeps the program's output in lines_ and errors_ instead of
        // leaving it until the end.
        readAvailable();
    }
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
        readAvailable();
        return std::nullopt;
    }
    readAvailable();
    if (process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

void ProgramRun::killHard()
{
    process_.kill();
    process_.waitForFinished();
    readAvailable();
}

// The process started directly: with firstRunLauncher that is bash, which runs the program as its
// child. QProcess reports 0 once it has ended.
qint64 ProgramRun::pid() const { return process_.processId(); }

std::vector<std::string> ProgramRun::fieldOfLines(const std::string &kind, std::size_t field) const
{
    std::vector<std::string> out;
    for (const std::string &line : lines_)
        if (hasPrefix(line, kind + "\t")) {
            const std::vector<std::string> parts = fields(line);
            // A line too short for the field gives an empty string, so the result keeps one
            // element for each line of that kind.
            std::string text = parts.size() > field ? parts[field] : std::string();
            // Turns each backslash followed by n back into a line break, since a real one would
            // have ended the host's line.
            for (std::size_t at = 0; (at = text.find("\\n", at)) != std::string::npos; ++at)
                text.replace(at, 2, "\n");
            out.push_back(text);
        }
    return out;
}

// Field 0 is the kind itself, so the numbers here and below count from the first field after it as
// 1.
std::vector<std::string> ProgramRun::boxes() const { return fieldOfLines("BOX", 2); }

std::vector<std::string> ProgramRun::reportedLog() const { return fieldOfLines("LOG", 1); }

long long ProgramRun::timeOf(const std::string &line)
{
    const std::vector<std::string> parts = fields(line);
    // atoll gives 0 when the last field does not start with a number.
    return parts.empty() ? 0 : std::atoll(parts.back().c_str());
}

std::string ProgramRun::errorOutput()
{
    readAvailable();
    return errors_;
}

}  // namespace vlprogramtest
