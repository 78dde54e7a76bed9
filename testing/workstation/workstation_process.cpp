/*
 * Sets up and controls the one workstation of a test process. installWorkstation registers the
 * token process first and this environment second; SetUp then makes the database, writes
 * settings.ini, lets Settings hand the connection string to the accessor and waits for the
 * accessor's thread to connect. The other methods create and unplug tokens, read the log folder
 * and cut the database off. The accessor and Settings are process-wide singletons, so the order of
 * these steps matters.
 */
#include "testing/workstation/workstation_process.h"

#include "services/database_accessor.h"
#include "services/settings.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "token/classes/token_monitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace vlworkstationtest {

namespace {

// Set by SetUp and not owned here. Until then current() throws, so code that runs at namespace
// scope cannot use it.
Workstation *gCurrent = nullptr;

// The option wins over the environment; a VL_TEST_DBMS that is set but empty counts as unset and
// gives sqlite.
std::string chosenDbms(const std::string &option)
{
    if (!option.empty())
        return option;
    const char *fromEnvironment = std::getenv("VL_TEST_DBMS");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : "sqlite";
}

std::unique_ptr<vltest::TestDatabase> makeDatabase(const std::string &dbms)
{
    if (dbms == "sqlite")
        return std::make_unique<vltest::SqliteTestDatabase>();
    if (dbms == "postgresql")
        return std::make_unique<vltest::PostgresTestDatabase>();
    throw std::invalid_argument("VL_TEST_DBMS is sqlite or postgresql, not " + dbms);
}

// settings.ini as an administrator would write it for a test workstation:
// the database, short time-outs, the parameter sets and the CA's host.
std::string settingsIni(std::string connectionString, const WorkstationOptions &options)
{
    // The password is joined on before the quotes are added, so the settings value stays one
    // quoted string.
    if (!options.databasePassword.empty())
        connectionString += ";PWD=" + options.databasePassword;
    return "[Database]\nConnectionString=\"" + connectionString +
           "\"\n"
           "[Token]\nResetDriveTimeout=2\nResetAllDrivesTimeout=60\nManualReconnect=false\nMaxUnusedDevices=500\n"
           "[KeyPairParameters]\nUserKeyPairParamset=" +
           options.paramset + "\nAdminKeyPairParamset=" + options.paramset +
           "\n"
           "[Certificate]\nCaHost=" +
           options.caHost + "\n" + options.moreSettings;
}

// Starts the accessor's thread and waits until it has connected. Its
// signals come from that thread: what they say is handed over under a lock.
void startDatabaseThread()
{
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    std::mutex mutex;
    bool connected = false;
    QString failure;
    // Declared after the variables the lambdas capture, so it is destroyed first and its
    // connections end before those variables do.
    QObject context;
    QObject::connect(&accessor, &DatabaseAccessor::connected, &context, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        connected = true;
    }, Qt::DirectConnection);
    QObject::connect(&accessor, &DatabaseAccessor::failedToConnect, &context, [&](const QString &text) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = text.isEmpty() ? QStringLiteral("no text") : text;
    }, Qt::DirectConnection);
    // Started only after both connections are made: a quick answer would otherwise be lost.
    accessor.start();
    const auto answered = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return connected || !failure.isEmpty();
    };
    // The result is not needed: if the wait runs out, connected is still false and failure still
    // empty, which is reported below as "no answer".
    vltokentest::waitUntil(answered);
    std::lock_guard<std::mutex> lock(mutex);
    if (!connected)
        throw std::runtime_error("the database accessor did not connect: " +
                                 (failure.isEmpty() ? std::string("no answer") : failure.toStdString()));
}

}  // namespace

Workstation::Workstation(WorkstationOptions options) : options_(std::move(options)) {}

Workstation::~Workstation() = default;

Workstation &Workstation::current()
{
    if (!gCurrent)
        throw std::logic_error("no Workstation installed");
    return *gCurrent;
}

vltokentest::PrivateTokenBus &Workstation::tokens() { return vltokentest::TokenProcess::current().tokens(); }

std::string Workstation::programDir() { return QCoreApplication::applicationDirPath().toStdString(); }

std::string Workstation::logsDir() { return programDir() + "/logs"; }

std::vector<std::string> Workstation::logFiles()
{
    std::vector<std::string> names;
    for (const QString &name : QDir(QString::fromStdString(logsDir())).entryList(QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

std::vector<std::string> Workstation::newLogFiles(const std::vector<std::string> &before)
{
    std::vector<std::string> added;
    for (const std::string &name : logFiles())
        if (std::find(before.begin(), before.end(), name) == before.end())
            added.push_back(name);
    return added;
}

std::string Workstation::readLogFile(const std::string &name) { return vltest::readFile(logsDir() + "/" + name); }

void Workstation::SetUp()
{
    gCurrent = this;
    dbms_ = chosenDbms(options_.dbms);
    database_ = makeDatabase(dbms_);
    vltest::writeFile(programDir() + "/settings.ini", settingsIni(database_->connectionString(), options_));
    // Clears what an earlier run of the program left, so that logFiles starts from nothing.
    QDir(QString::fromStdString(logsDir())).removeRecursively();

    // As main does: the accessor takes the connection from the settings,
    // then its thread connects.
    QObject::connect(&Settings::instance(), &Settings::setDbConnectionString, &DatabaseAccessor::instance(),
                     &DatabaseAccessor::setDbConnectionString, Qt::DirectConnection);
    // Must come after the connection above, since a signal without a receiver is lost. The direct
    // connection runs the slot inside this call, so the accessor has its connection string before
    // its thread starts.
    Settings::instance().readSettings();
    startDatabaseThread();
}

// Ends the accessor's thread while database_ still exists. After takeDatabaseDown has already
// ended it, quit does nothing and wait returns at once.
void Workstation::TearDown()
{
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    accessor.quit();
    accessor.wait();
}

// A token has two serials: the bus knows it by busSerial, the monitor by the decimalSerial form.
// The wait uses the second, which is also returned; calls to tokens() need the first. The caller's
// options follow the defaults on the command line.
QString Workstation::createUserToken(const std::string &busSerial, std::vector<std::string> options,
                                     int restartDelayMs)
{
    std::vector<std::string> all = {"--verification-key", vltokentest::firmwareVerificationKey(), "--restart-delay",
                                    std::to_string(restartDelayMs)};
    all.insert(all.end(), options.begin(), options.end());
    tokens().create(busSerial, all);
    const QString serial = vltokentest::decimalSerial(busSerial);
    vltokentest::waitForUserToken(serial);
    return serial;
}

// `keep` is compared with the bus's serials, not with those createUserToken returns. It suits
// tokens the monitor does not count as user tokens, such as the administrator's: a user token kept
// plugged in holds the count above zero, and the wait ends in the exception.
void Workstation::unplugTokens(const std::vector<std::string> &keep)
{
    for (const tokenbus::TokenState &token : tokens().bus().tokens())
        if (token.plugged && std::find(keep.begin(), keep.end(), token.serial) == keep.end())
            tokens().unplug(token.serial);
    if (!vltokentest::waitUntil([] { return TokenMonitor::instance().userTokenCount() == 0; }))
        throw std::runtime_error("the monitor still lists user tokens: " + vltokentest::differenceFromBus());
}

void Workstation::takeDatabaseDown()
{
    if (dbms_ == "postgresql") {
        // The server ends the accessor's session, as a server that goes away.
        database_->query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND pid <> pg_backend_pid();");
        // The accessor's thread goes on running here, without its session; pg_backend_pid in the
        // query spares the session that ran it.
        return;
    }
    // An embedded database cannot go away by itself: the accessor's thread
    // ends and closes its connection, as after a failure.
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    accessor.quit();
    accessor.wait();
}

// The folder has to go first, because a file cannot take the name of an existing folder.
UnwritableLogs::UnwritableLogs()
{
    QDir(QString::fromStdString(Workstation::logsDir())).removeRecursively();
    vltest::writeFile(Workstation::logsDir(), "not a folder\n");
}

UnwritableLogs::~UnwritableLogs() { QFile::remove(QString::fromStdString(Workstation::logsDir())); }

// The same caHost also goes into settings.ini, so the token process and the settings name one
// host. Options not set here keep the token process's defaults.
vltokentest::TokenProcessOptions tokenProcessOptions(const WorkstationOptions &options)
{
    vltokentest::TokenProcessOptions tokenOptions;
    tokenOptions.startDeviceService = options.startDeviceService;
    tokenOptions.caHost = options.caHost;
    tokenOptions.libraryReady = options.libraryReady;
    return tokenOptions;
}

Workstation *installWorkstation(WorkstationOptions options)
{
    // Reads the options before they are moved from below. Registering the token process first also
    // means it is torn down last, after the accessor's thread has ended.
    vltokentest::installTokenProcess(tokenProcessOptions(options));
    // GoogleTest takes ownership of the environment and deletes it, so callers must not delete the
    // returned pointer.
    auto *workstation = new Workstation(std::move(options));
    ::testing::AddGlobalTestEnvironment(workstation);
    return workstation;
}

}  // namespace vlworkstationtest
