/*
 * Prepares the surroundings of an initialisation run on top of a workstation: the resources, a
 * file spooler and an administrator token with its certificate. Set-up is driven either by
 * GoogleTest, through registered environments, or directly by the start and stop functions. Both
 * ways bring up the application object, then the token process, then the InitProcess, whose SetUp
 * already waits for a token to be seen.
 */
#include "testing/init_run/init_process.h"

#include "platform/spooler/spooler.h"
#include "resources/resources.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "token/exceptions.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <stdexcept>

namespace vlinittest {

namespace {

// Set at installation, before SetUp has run. Under GoogleTest the framework owns and deletes the
// object, so it must not be deleted through this pointer.
InitProcess *gCurrent = nullptr;

// A GUI application object before the token process makes a core one.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Qt allows one application object per process, so an existing one is kept.
        if (QCoreApplication::instance())
            return;
        // Qt keeps referring to argc and argv for the life of the application object, hence the
        // statics.
        static int argc = 1;
        static char name[] = "init_test";
        static char *argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);  // lives as long as the process
    }
};

// The workstation for runs: raw printing in IBM866 to the file spooler's
// printer, the CA host and parameter sets of the token fixtures. The runs'
// own values reach the model through the Settings signals, which tests emit.
vlworkstationtest::WorkstationOptions workstationOptions(const InitProcessOptions &options)
{
    vlworkstationtest::WorkstationOptions workstation;
    workstation.dbms = options.dbms;
    workstation.caHost = "ca.bank.test";
    workstation.paramset = "A";
    workstation.databasePassword = options.databasePassword;
    workstation.moreSettings =
        "[Printer]\nName=" + std::string(kPrinterName) + "\nRawPrint=true\nRawEncoding=IBM866\n";
    workstation.startDeviceService = options.startDeviceService;
    workstation.libraryReady = options.libraryReady;
    return workstation;
}

}  // namespace

// The workstation is built from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before workstation_.
InitProcess::InitProcess(InitProcessOptions options)
    : options_(std::move(options)), workstation_(workstationOptions(options_))
{
}

InitProcess::~InitProcess() = default;

InitProcess &InitProcess::current()
{
    if (!gCurrent)
        throw std::logic_error("no InitProcess installed");
    return *gCurrent;
}

std::string InitProcess::programDir() { return vlworkstationtest::Workstation::programDir(); }

std::string InitProcess::logsDir() { return vlworkstationtest::Workstation::logsDir(); }

void InitProcess::SetUp()
{
    scratch_ = std::make_unique<vltest::TempDir>();
    initResources();
    workstation_.SetUp();
    resetSpooler();

    // The token goes onto the workstation's bus, so the workstation has to be set up first.
    tokens().create(kAdminBusSerial, {"--label", "RuvevInit"});
    auto admin = vltokentest::waitForAdminToken();
    adminSerial_ = admin->serial();
    adminCertificate_ = vltokentest::prepareAdminToken(*admin, "A", kAdminUserPin);
    adminChainFile_ = scratch_->file("admin-chain.pem");
    vltokentest::writeAdminChainFile(adminChainFile_, adminCertificate_);
}

void InitProcess::TearDown()
{
    workstation_.TearDown();
    // The default spooler is a plain pointer to spooler_, so it is cleared before the object goes
    // away.
    spooler::setDefaultSpooler(nullptr);
    spooler_.reset();
}

void InitProcess::resetSpooler()
{
    auto fresh = std::make_unique<spooler::FileSpooler>(std::vector<std::string>{kPrinterName});
    // The new spooler becomes the default before the assignment below destroys the old one, so the
    // default never points to a dead object.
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
    return workstation_.createUserToken(busSerial, std::move(options), restartDelayMs);
}

// The serial passed is the exception: the administrator token stays plugged in.
void InitProcess::unplugUserTokens() { workstation_.unplugTokens({kAdminBusSerial}); }

InitProcess *installInitProcess(InitProcessOptions options)
{
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
    // Reads the options before the next line moves them away.
    vltokentest::installTokenProcess(vlworkstationtest::tokenProcessOptions(workstationOptions(options)));
    gCurrent = new InitProcess(std::move(options));
    ::testing::AddGlobalTestEnvironment(gCurrent);
    return gCurrent;
}

InitProcess *startInitProcess(InitProcessOptions options)
{
    // The environment is a temporary, but the application object it creates outlives it.
    ApplicationEnvironment().SetUp();
    // Registered with GoogleTest, which never runs here: only its SetUp is used.
    vltokentest::installTokenProcess(vlworkstationtest::tokenProcessOptions(workstationOptions(options)))->SetUp();
    gCurrent = new InitProcess(std::move(options));
    gCurrent->SetUp();
    return gCurrent;
}

void stopInitProcess()
{
    // Needs an earlier startInitProcess(). The workstation goes down first, because it runs on top
    // of the token process.
    gCurrent->TearDown();
    vltokentest::TokenProcess::current().TearDown();
}

}  // namespace vlinittest
