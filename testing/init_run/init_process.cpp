#include "testing/init_run/init_process.h"

#include "platform/spooler/spooler.h"
#include "resources/resources.h"
#include "services/database_accessor.h"
#include "services/settings.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "token/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <cstdlib>
#include <stdexcept>

namespace vlinittest {

namespace {

InitProcess *gCurrent = nullptr;

// A GUI application object before the token process makes a core one.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        static int argc = 1;
        static char name[] = "init_test";
        static char *argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);  // lives as long as the process
    }
};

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
// the database, raw printing in IBM866 and short time-outs. The runs' own
// values reach the model through the Settings signals, which tests emit.
std::string settingsIni(const std::string &connectionString)
{
    return "[Database]\nConnectionString=\"" + connectionString +
           "\"\n"
           "[Printer]\nName=" +
           std::string(kPrinterName) +
           "\nRawPrint=true\nRawEncoding=IBM866\n"
           "[Token]\nResetDriveTimeout=2\nResetAllDrivesTimeout=60\nManualReconnect=false\nMaxUnusedDevices=500\n"
           "[KeyPairParameters]\nUserKeyPairParamset=A\nAdminKeyPairParamset=A\n"
           "[Certificate]\nCaHost=ca.bank.test\n";
}

void startDatabaseThread()
{
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    // Delivered queued to this thread, as the main window takes them.
    QObject receiver;
    bool connected = false;
    QString failure;
    QObject::connect(&accessor, &DatabaseAccessor::connected, &receiver, [&] { connected = true; });
    QObject::connect(&accessor, &DatabaseAccessor::failedToConnect, &receiver,
                     [&](const QString &error) { failure = error.isEmpty() ? QStringLiteral("?") : error; });
    accessor.start();
    vltokentest::waitUntil([&] { return connected || !failure.isEmpty(); });
    if (!connected)
        throw std::runtime_error("the database accessor did not connect: " +
                                 (failure.isEmpty() ? std::string("no answer") : failure.toStdString()));
}

}  // namespace

InitProcess::InitProcess(InitProcessOptions options) : options_(std::move(options)) {}

InitProcess::~InitProcess() = default;

InitProcess &InitProcess::current()
{
    if (!gCurrent)
        throw std::logic_error("no InitProcess installed");
    return *gCurrent;
}

vltokentest::PrivateTokenBus &InitProcess::tokens() { return vltokentest::TokenProcess::current().tokens(); }

std::string InitProcess::programDir() { return QCoreApplication::applicationDirPath().toStdString(); }

std::string InitProcess::logsDir() { return programDir() + "/logs"; }

void InitProcess::SetUp()
{
    scratch_ = std::make_unique<vltest::TempDir>();
    initResources();

    dbms_ = chosenDbms(options_.dbms);
    database_ = makeDatabase(dbms_);
    std::string connection = database_->connectionString();
    if (!options_.databasePassword.empty())
        connection += ";PWD=" + options_.databasePassword;
    vltest::writeFile(programDir() + "/settings.ini", settingsIni(connection));
    QDir(QString::fromStdString(logsDir())).removeRecursively();

    // As main does: the accessor takes the connection from the settings,
    // then its thread connects.
    QObject::connect(&Settings::instance(), &Settings::setDbConnectionString, &DatabaseAccessor::instance(),
                     &DatabaseAccessor::setDbConnectionString, Qt::DirectConnection);
    Settings::instance().readSettings();
    startDatabaseThread();

    resetSpooler();

    tokens().create(kAdminBusSerial, {"--label", "RuvevInit"});
    auto admin = vltokentest::waitForAdminToken();
    adminSerial_ = admin->serial();
    adminCertificate_ = vltokentest::prepareAdminToken(*admin, "A", kAdminUserPin);
    adminChainFile_ = scratch_->file("admin-chain.pem");
    vltokentest::writeAdminChainFile(adminChainFile_, adminCertificate_);
}

void InitProcess::TearDown()
{
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    accessor.quit();
    accessor.wait();
    spooler::setDefaultSpooler(nullptr);
    spooler_.reset();
}

void InitProcess::resetSpooler()
{
    auto fresh = std::make_unique<spooler::FileSpooler>(std::vector<std::string>{kPrinterName});
    spooler::setDefaultSpooler(fresh.get());
    spooler_ = std::move(fresh);
}

void InitProcess::logInAdminToken()
{
    if (vltokentest::waitForAdminToken()->checkPin(kAdminUserPin) != LoginOk)
        throw std::runtime_error("the administrator token refused its user PIN");
}

QString InitProcess::createUserToken(const std::string &busSerial, std::vector<std::string> options,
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

void InitProcess::unplugUserTokens()
{
    for (const tokenbus::TokenState &token : tokens().bus().tokens())
        if (token.plugged && token.serial != kAdminBusSerial)
            tokens().unplug(token.serial);
    if (!vltokentest::waitUntil([] { return TokenMonitor::instance().userTokenCount() == 0; }))
        throw std::runtime_error("the monitor still lists user tokens: " + vltokentest::differenceFromBus());
}

InitProcess *installInitProcess(InitProcessOptions options)
{
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
    vltokentest::TokenProcessOptions tokenOptions;
    tokenOptions.startDeviceService = options.startDeviceService;
    vltokentest::installTokenProcess(tokenOptions);
    gCurrent = new InitProcess(std::move(options));
    ::testing::AddGlobalTestEnvironment(gCurrent);
    return gCurrent;
}

InitProcess *startInitProcess(InitProcessOptions options)
{
    ApplicationEnvironment().SetUp();
    vltokentest::TokenProcessOptions tokenOptions;
    tokenOptions.startDeviceService = options.startDeviceService;
    // Registered with GoogleTest, which never runs here: only its SetUp is used.
    vltokentest::installTokenProcess(tokenOptions)->SetUp();
    gCurrent = new InitProcess(std::move(options));
    gCurrent->SetUp();
    return gCurrent;
}

void stopInitProcess()
{
    gCurrent->TearDown();
    vltokentest::TokenProcess::current().TearDown();
}

}  // namespace vlinittest
