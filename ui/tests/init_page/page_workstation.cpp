/*
 * Sets up the surroundings the page tests run in and starts the page inside them.
 * installPageWorkstation installs the token process and registers a PageWorkstation with
 * GoogleTest, whose SetUp then makes the folder, the database, settings.ini and the administrator
 * token. Each PageUnderTest builds a view on top of that, reads the settings, settles the token's
 * presence, starts the database thread and waits for the certificate checks. Settings,
 * TokenMonitor and DatabaseAccessor are shared by the whole process, so pages have to live one
 * after another: the destructor stops the thread that the next constructor starts again.
 */
#include "ui/tests/init_page/page_workstation.h"

#include "services/database_accessor.h"
#include "services/settings.h"
#include "testing/gui/test_main_options.h"
#include "testing/process.h"
#include "token/classes/token_monitor.h"
#include "ui/cert_table_model.h"
#include "ui/init_tokens_view.h"
#include "ui/validation_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTableView>

#include <cstdio>
#include <stdexcept>

namespace pagetest {

namespace {

// The token process loads the engine; the GUI test main must not as well.
const bool kEngineLeft = guitest::leaveEngineToTheProgram();

// Set once by installPageWorkstation; until then PageWorkstation::current() throws.
PageWorkstation *gCurrent = nullptr;

std::string sqlText(const std::string &text)
{
    // Quotes inside the text are doubled, so O'Neil becomes 'O''Neil' and stays one SQL literal.
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

std::string trimmed(std::string text)
{
    // Only line ends are cut; trailing spaces remain part of the value.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// What openssl says of a certificate file; only the part after the first '='.
std::string opensslField(const std::string &file, const std::vector<std::string> &options)
{
    std::vector<std::string> args{"x509", "-in", file, "-noout"};
    args.insert(args.end(), options.begin(), options.end());
    const vltest::ProcessResult result = vltokentest::peerOpenssl(args);
    if (result.exitCode != 0)
        throw std::runtime_error("openssl x509 failed: " + result.err);
    const std::string out = trimmed(result.out);
    // Output without '=' is returned whole, since npos + 1 wraps to 0.
    return out.substr(out.find('=') + 1);
}

std::string lowered(std::string text)
{
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // bytes above 127 can be in a signed char.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A certificate row as the bank's database holds it, its fields read by openssl.
void insertCertificate(vltest::TestDatabase &database, const std::string &file, int type)
{
    // Only the case changes; the colons openssl prints between the bytes stay, as in "ab:cd".
    const std::string thumbprint = lowered(opensslField(file, {"-fingerprint", "-sha256"}));
    const std::string commonName = opensslField(file, {"-subject", "-nameopt", "multiline,-esc_msb,utf8"});
    // "2029-12-27 08:23:13Z" -> "2029-12-27 08:23:13"
    std::string endDate = opensslField(file, {"-enddate", "-dateopt", "iso_8601"});
    if (!endDate.empty() && endDate.back() == 'Z')
        endDate.pop_back();
    // opensslField has cut the text at the '=' after "subject", which leaves one attribute per
    // line. From "commonName   = Root CA" this skips the 10 letters of the keyword, then
    // everything up to '=', then the spaces, and ends at the line break, leaving "Root CA".
    std::string name = commonName.substr(commonName.find("commonName") + 10);
    name = name.substr(name.find('=') + 1);
    while (!name.empty() && name.front() == ' ')
        name.erase(0, 1);
    name = name.substr(0, name.find('\n'));
    database.query("INSERT INTO Certificates (Thumbprint, RawData, CommonName, EndDate, Archived, Type) VALUES (" +
                   sqlText(thumbprint) + ", " + sqlText(vltest::readFile(file)) + ", " + sqlText(name) + ", " +
                   sqlText(endDate) + ", 0, " + std::to_string(type) + ");");
}

void seedDatabase(vltest::TestDatabase &database)
{
    insertCertificate(database, vltokentest::tokenFixturePath("root.pem"), 3);
    insertCertificate(database, vltokentest::tokenFixturePath("ca.pem"), 4);
    database.query("INSERT INTO BusinessSystems VALUES ('a1', 'Касса', 'касса.рф', 'tls.касса.рф:443', '1');"
                   "INSERT INTO BusinessSystems VALUES ('b2', 'Банк-клиент', 'клиент.рф', 'tls.клиент.рф:443', '2');");
}

QString styleSheet()
{
    QFile file(":/css/styles.css");
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the style sheet is missing from the resources");
    return QString::fromUtf8(file.readAll().constData());
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Events are processed between tests because the page's state changes through events
// delivered on this thread; a long handler can overrun the timeout.
bool processUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool hasAdminRow(InitTokensView &page)
{
    // A missing view or a model of another type counts as "no row yet" here, so the caller goes on
    // polling, whereas certModel would throw.
    auto *view = page.findChild<QTableView *>("caCertTableView");
    auto *model = view ? qobject_cast<CertTableModel *>(view->model()) : nullptr;
    if (!model)
        return false;
    for (int i = 0; i < model->rowCount(); ++i)
        if (!model->row(i).certificate.adminTokenSerial.isEmpty())
            return true;
    return false;
}

}  // namespace

PageWorkstation &PageWorkstation::current()
{
    if (!gCurrent)
        throw std::logic_error("no PageWorkstation installed");
    return *gCurrent;
}

std::string PageWorkstation::programDir()
{
    return QCoreApplication::applicationDirPath().toStdString();
}

std::string PageWorkstation::settingsPath()
{
    return programDir() + "/settings.ini";
}

void PageWorkstation::SetUp()
{
    files_ = std::make_unique<vltest::TempDir>();
    database_ = std::make_unique<vltest::SqliteTestDatabase>();
    // The database has to exist before writeSettings, which puts its connection string into
    // settings.ini.
    seedDatabase(*database_);
    writeSettings();
    // Logs left by an earlier run go, so what a test finds there was written in this one.
    QDir(QString::fromStdString(programDir() + "/logs")).removeRecursively();
    // As start-up does: the accessor takes its connection from the settings.
    QObject::connect(&Settings::instance(), &Settings::setDbConnectionString, &DatabaseAccessor::instance(),
                     &DatabaseAccessor::setDbConnectionString, Qt::DirectConnection);

    // No administrator token is known yet, so this first call creates one.
    useAdminToken(kAdminCertificateDays);
}

void PageWorkstation::insertCertificate(const std::string &file, int type)
{
    pagetest::insertCertificate(*database_, file, type);
}

QString PageWorkstation::adminSerial() const
{
    // at() throws std::out_of_range if no token has been made for the days in use.
    return admins_.at(adminInUse_).serial;
}

QString PageWorkstation::adminCertificate() const
{
    return admins_.at(adminInUse_).certificate;
}

void PageWorkstation::useAdminToken(int certificateDays)
{
    // On the first call admins_ is empty and unplugAdminToken would find no entry, hence the
    // check. The old token must be out before adminInUse_ changes, because unplugAdminToken looks
    // up its bus serial through that member.
    if (!admins_.empty() && TokenMonitor::instance().hasAdminToken())
        unplugAdminToken();
    adminInUse_ = certificateDays;
    auto known = admins_.find(certificateDays);
    if (known != admins_.end()) {
        plugAdminToken();
        return;
    }
    char busSerial[16];
    // The suffix is the token's running number in hexadecimal: the first token gets "0AD70001",
    // the tenth "0AD7000A". Entries are never removed from admins_, so no serial comes up twice.
    std::snprintf(busSerial, sizeof busSerial, "0AD7%04X", static_cast<unsigned>(admins_.size() + 1));
    vltokentest::ReadyAdminToken ready = vltokentest::createReadyAdminToken(busSerial, certificateDays);
    // The monitor hands out a new token object after every replug: keep none.
    admins_[certificateDays] = AdminToken{busSerial, ready.token->serial(), ready.certificate};
}

void PageWorkstation::TearDown()
{
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    // quit() only asks the thread to end; wait() blocks until it has, so it no longer runs when
    // the workstation and its database are destroyed.
    accessor.quit();
    accessor.wait();
}

void PageWorkstation::writeSettings(const std::string &extra)
{
    // The quotes keep ';' and ',' in the connection string from being read as a comment or a list
    // separator. `extra` lands directly after [Certificate], so a key given without a section
    // header of its own would belong to that group.
    const std::string text = "[Database]\nConnectionString=\"" + database_->connectionString() +
                             "\"\n"
                             "[Printer]\nName=" +
                             std::string(kPrinterName) +
                             "\nRawPrint=true\nRawEncoding=IBM866\n"
                             "[Token]\nResetDriveTimeout=5\nResetAllDrivesTimeout=60\nManualReconnect=false\n"
                             "MaxUnusedDevices=500\n"
                             "[KeyPairParameters]\nUserKeyPairParamset=A\nAdminKeyPairParamset=A\n"
                             "[Certificate]\nWarnDays=30\n" +
                             extra;
    vltest::writeFile(settingsPath(), text);
    // The store keeps what it read; this makes it read the file again.
    QSettings(QString::fromStdString(settingsPath()), QSettings::IniFormat).sync();
}

void PageWorkstation::changeSetting(const QString &key, const QVariant &value)
{
    QSettings file(QString::fromStdString(settingsPath()), QSettings::IniFormat);
    // The codec is set before the value so that non-Latin text is written as UTF-8; sync() then
    // puts the change on disk before the method returns.
    file.setIniCodec("UTF-8");
    file.setValue(key, value);
    file.sync();
}

void PageWorkstation::unplugAdminToken()
{
    tokens().unplug(admins_.at(adminInUse_).busSerial);
    // The monitor notices the removal with a delay. Without this wait, a plug right afterwards
    // could be taken as done on the strength of the old registration.
    if (!vltokentest::waitUntil([] { return !TokenMonitor::instance().hasAdminToken(); }))
        throw std::runtime_error("the monitor still lists the administrator token");
}

void PageWorkstation::plugAdminToken()
{
    tokens().plug(admins_.at(adminInUse_).busSerial);
    vltokentest::waitForAdminToken();
}

void PageWorkstation::replugAdminToken()
{
    // A token that is already out is simply plugged in, so this works from either state.
    if (TokenMonitor::instance().hasAdminToken())
        unplugAdminToken();
    plugAdminToken();
}

QString PageWorkstation::createUserToken(const std::string &busSerial)
{
    tokens().create(busSerial, {"--verification-key", vltokentest::firmwareVerificationKey(), "--restart-delay", "100"});
    const QString serial = vltokentest::decimalSerial(busSerial);
    vltokentest::waitForUserToken(serial);
    return serial;
}

bool PageWorkstation::isAdminBusSerial(const std::string &busSerial) const
{
    // Covers each administrator token made so far, not just the one in use, so unplugUserTokens
    // leaves them all alone.
    for (const auto &entry : admins_)
        if (entry.second.busSerial == busSerial)
            return true;
    return false;
}

void PageWorkstation::unplugUserTokens()
{
    for (const tokenbus::TokenState &token : tokens().bus().tokens())
        if (token.plugged && !isAdminBusSerial(token.serial))
            tokens().unplug(token.serial);
    if (!vltokentest::waitUntil([] { return TokenMonitor::instance().userTokenCount() == 0; }))
        throw std::runtime_error("the monitor still lists user tokens");
}

PageWorkstation *installPageWorkstation(bool startDeviceService)
{
    vltokentest::TokenProcessOptions options;
    options.startDeviceService = startDeviceService;
    // The token process comes first, because the workstation's SetUp already creates a token on
    // it.
    vltokentest::installTokenProcess(options);
    // GoogleTest takes ownership of a registered environment and deletes it at the end, so nothing
    // here may free it.
    gCurrent = new PageWorkstation;
    ::testing::AddGlobalTestEnvironment(gCurrent);
    return gCurrent;
}

// A separate constructor is needed: Options has a default member initializer, which cannot be used
// in a default argument inside the enclosing class.
PageUnderTest::PageUnderTest() : PageUnderTest(Options{}) {}

PageUnderTest::PageUnderTest(Options options)
{
    page_ = new InitTokensView;
    page_->setStyleSheet(styleSheet());
    page_->resize(985, 997);
    page_->show();
    // This has to come after the page is made, so that the settings' signals reach it, and before
    // start() below: through the direct connection made in SetUp the accessor gets its connection
    // string here.
    Settings::instance().readSettings();
    PageWorkstation &workstation = PageWorkstation::current();
    if (options.adminTokenPresent) {
        workstation.replugAdminToken();
        // The monitor knowing the token is not enough; its row must also have reached the page's
        // table.
        if (!processUntil([this] { return hasAdminRow(*page_); }, 15000))
            throw std::runtime_error("the page did not take the administrator certificate");
    } else if (TokenMonitor::instance().hasAdminToken()) {
        // An earlier test may have left the token plugged in.
        workstation.unplugAdminToken();
    }
    DatabaseAccessor::instance().start();
    if (!waitForChecks())
        throw std::runtime_error("the page's first certificate checks did not end");
}

PageUnderTest::~PageUnderTest()
{
    delete page_;
    DatabaseAccessor &accessor = DatabaseAccessor::instance();
    // The thread is brought to a full stop so that the next PageUnderTest can start it afresh.
    accessor.quit();
    accessor.wait();
}

ValidationRunner *PageUnderTest::checks()
{
    return page_->findChild<ValidationRunner *>();
}

bool PageUnderTest::waitForChecks(int timeoutMs)
{
    return processUntil(
        [this] {
            ValidationRunner *runner = checks();
            // A request can be waiting while nothing runs, so both must be clear. A runner that
            // does not exist yet counts as not finished.
            return runner && !runner->isRunning() && !runner->hasPendingRequest();
        },
        timeoutMs);
}

}  // namespace pagetest
