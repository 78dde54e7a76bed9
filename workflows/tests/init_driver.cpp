/*
 * Drives an initialisation model the way a page would and records what it reports. start() sends
 * the settings, hands over the inputs, notes how many results the view holds and emits the start
 * signal; waitForResult() then waits for that number to grow. Token texts and captions are stored
 * in the thread that emits them, under one mutex, and are handed out as copies, so tests may read
 * them while a run works. Inputs and settings are plain members, read at start(), so they have to
 * be set before it.
 */
#include "workflows/tests/init_driver.h"

#include "files/business_system_list.h"
#include "services/secure_wipe.h"
#include "services/settings.h"
#include "testing/init_run/init_process.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/tokens/token_process.h"

#include <QSignalSpy>

namespace workflowstest {

QString RecordingEnvelopePrinter::printerName() const { return QString::fromLatin1(vlinittest::kPrinterName); }

void RecordingEnvelopePrinter::printDocument(QStringList &pages)
{
    // Token tasks may print from different threads, so the lock keeps the jobs whole and in order.
    // The pages are joined without a separator: one call is one entry, however many pages it had.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(pages.join(QString()));
    // The caller's own list is wiped, since it came by reference; the joined text in jobs_ stays
    // for the test to read.
    wipe(pages);
}

std::vector<QString> RecordingEnvelopePrinter::jobs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
}

// The order follows the members: the view exists before the model that becomes its child, and the
// dialog before the PIN check built on it. Destruction runs the other way round, so pinCheck_ goes
// before dialog_, and the model goes with the view and must not be deleted here.
InitDriver::InitDriver(const ModelMaker &makeModel)
    : view_(std::make_unique<ViewStandIn>()),
      model_(makeModel ? makeModel(view_.get()) : new InitTokensModel(view_.get())),
      dialog_(std::make_unique<PinDialogStandIn>()),
      pinCheck_(std::make_unique<PinVerifyModel>(dialog_.get(), nullptr))
{
    view_->attach(*model_);
    view_->pinCheck = pinCheck_.get();
    view_->pin = QString::fromLatin1(vlinittest::kAdminUserPin);
    // Step texts are recorded in the thread that reports them, so that what
    // runs at the same time can be told.
    QObject::connect(model_, &InitTokensModel::setProgressTextToken, model_,
                     [this](const QString &serial, const QString &text) {
                         // Called with textsMutex_ free, so the callback may itself call
                         // tokenTexts() or textsOf(). A callback that blocks holds up the emitting
                         // task, and the time recorded for the text is the one after it returns.
                         if (onTokenText)
                             onTokenText(serial, text);
                         recordText(serial, text);
                     },
                     Qt::DirectConnection);
    QObject::connect(model_, &InitTokensModel::setProgressTextCaption, model_,
                     [this](const QString &text) {
                         std::lock_guard<std::mutex> lock(textsMutex_);
                         captions_.push_back(
                             {QString(), text, std::chrono::steady_clock::now(), QThread::currentThread()});
                     },
                     Qt::DirectConnection);
}

InitDriver::~InitDriver() = default;

void InitDriver::standardInputs()
{
    roots = {vltokentest::fixtureCertificate("root.pem")};
    // The administrator certificate as the page lists it: read from the token.
    Certificate adminCertificate = Certificate::fromPem(vlinittest::InitProcess::current().adminCertificate());
    // The PEM text says nothing about the token it was read from, so the serial is added by hand.
    adminCertificate.adminTokenSerial = vlinittest::InitProcess::current().adminSerial();
    // The order matters to tests: they keep cas.front() alone to drop the administrator
    // certificate.
    cas = {vltokentest::fixtureCertificate("ca.pem"), adminCertificate};
    crls = {CrlRecord::fromFileData(vltokentest::tokenFixture("root_crl.pem")),
            CrlRecord::fromFileData(vltokentest::tokenFixture("ca_crl.pem"))};
    businessSystems = {{QStringLiteral("Касса"), QStringLiteral("kassa.bank.test"), QStringLiteral("tls.bank.test:443"),
                        QStringLiteral("2"), QString()},
                       {QStringLiteral("Кабинет"), QStringLiteral("lk.bank.test"), QStringLiteral("tls2.bank.test"),
                        QStringLiteral("1"), QString()}};
    // Done once the rows are filled and before the list text is made, so that text and rows are
    // handed over in the same state.
    for (BusinessSystem &system : businessSystems)
        system.thumbprint = system.computeThumbprint();
    businessSystemList = businessSystemListText(businessSystems);
    profilesCount = 5;
    vltokentest::FirmwareImageSpec second;
    // Another payload size and CRC keep the second image distinct from the default one.
    second.payloadSize = 700;
    second.crc = 0x0BADF00D;
    firmwares = {readFirmwareImage(vltokentest::makeSignedFirmwareImage()),
                 readFirmwareImage(vltokentest::makeSignedFirmwareImage(second))};
}

// Settings reach only objects that are already connected, so this runs with the model in place. It
// is repeated at each start, which lets a test change `settings` between two runs of one driver.
// The print encoding is fixed here and is not part of RunSettings.
void InitDriver::emitSettings()
{
    Settings &s = Settings::instance();
    emit s.resetDriveTimeout(static_cast<size_t>(settings.resetDriveTimeoutS));
    emit s.resetAllDrivesTimeout(static_cast<size_t>(settings.resetAllDrivesTimeoutS));
    emit s.maxUnusedDevices(settings.maxUnusedDevices);
    emit s.resetTokensManual(settings.manualReconnect);
    emit s.printInRawMode(settings.rawPrint);
    emit s.rawPrintEncoding(QStringLiteral("IBM866"));
    emit s.printerSettings(settings.printingCorrection, settings.printedCount, settings.envelopesPerCorrection,
                           static_cast<int16_t>(settings.correctionSize));
    emit s.setParamsetForUserKeyPair(settings.userParamset);
}

RunResult InitDriver::run(InitMode mode, std::chrono::milliseconds timeout)
{
    start(mode);
    return waitForResult(timeout);
}

void InitDriver::start(InitMode mode)
{
    emitSettings();
    model_->setInitMode(mode);
    model_->setPrinter(printerOverride ? printerOverride : &printer);
    model_->setCertificates(roots, cas);
    model_->setCrls(crls);
    model_->setBusinessSystems(businessSystemList, businessSystems);
    model_->setProfilesCount(profilesCount);
    // The model is given the address of the member, so the vector must not be changed while a run
    // works.
    model_->setFirmwares(&firmwares);

    // Counted before the signal, because a refusal can arrive while emit is still running. With no
    // results so far, 0 is noted and the refusal makes it 1, which ends the wait; counted
    // afterwards, 1 would be noted and the wait would time out.
    resultsBefore_ = view_->results.size();
    emit view_->initToken();
}

RunResult InitDriver::waitForResult(std::chrono::milliseconds timeout)
{
    RunResult result;
    // After a time-out the text stays empty and the state stays Error, as in a new RunResult, so
    // `finished` is what tells a time-out from a reported error.
    result.finished = vltokentest::waitUntil([&] { return view_->results.size() > resultsBefore_; }, timeout);
    if (result.finished) {
        result.text = view_->results.back().first;
        result.state = view_->results.back().second;
    }
    return result;
}

void InitDriver::recordText(const QString &serial, const QString &text)
{
    std::lock_guard<std::mutex> lock(textsMutex_);
    texts_.push_back({serial, text, std::chrono::steady_clock::now(), QThread::currentThread()});
}

std::vector<TokenText> InitDriver::tokenTexts() const
{
    std::lock_guard<std::mutex> lock(textsMutex_);
    return texts_;
}

std::vector<QString> InitDriver::textsOf(const QString &serial) const
{
    std::vector<QString> texts;
    // Works on the copy from tokenTexts(), which takes the lock itself; locking here as well would
    // deadlock, as the mutex is not recursive.
    for (const TokenText &t : tokenTexts())
        if (t.serial == serial)
            texts.push_back(t.text);
    return texts;
}

std::vector<TokenText> InitDriver::captionTimes() const
{
    std::lock_guard<std::mutex> lock(textsMutex_);
    return captions_;
}

void InitDriver::clearTexts()
{
    std::lock_guard<std::mutex> lock(textsMutex_);
    texts_.clear();
    captions_.clear();
}

}  // namespace workflowstest
