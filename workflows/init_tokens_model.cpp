// Construction and wiring of the initialisation model, its inputs, the
// checks before a run, the start of a run and the hand-back of its result.
#include "workflows/init_tokens_model.h"

#include "services/raw_print_codec.h"
#include "services/settings.h"
#include "token/classes/admin_token.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/token_constants.h"
#include "workflows/connect_checked.h"
#include "workflows/device_preparation.h"
#include "workflows/failure_handling.h"
#include "workflows/meta_types.h"

#include <QTextCodec>
#include <QTimer>
#include <QtConcurrent>

namespace {

const QString kAdminLabel = QString::fromUtf8(tokenconst::kAdminTokenLabel);

// QTimer takes its interval as an int of milliseconds: 30 seconds become 30000, and the result
// fits up to 2147483 seconds.
int secondsToMs(size_t seconds) { return static_cast<int>(seconds * 1000); }

}  // namespace

// IBM866 is the codec for raw printing until the rawPrintEncoding signal names another.
InitTokensModel::InitTokensModel(QObject *view)
    : QObject(view), rawCodec_(QTextCodec::codecForName("IBM866"))
{
    // Comes before any run can start: signals that cross threads carry the model's own enums, and
    // Qt can queue only arguments of registered types.
    registerWorkflowMetaTypes();
    connectView(view);
    requireConnected(connect(&watcher_, &QFutureWatcher<InitializeResult>::finished, this,
                             &InitTokensModel::onRunFinished),
                     "the run's watcher");
    connectSettings();

    resetTimer_ = new QTimer(this);
    resetTimer_->setSingleShot(true);
    // The run emits these from its own thread; the timer lives in the GUI thread.
    requireConnected(connect(this, &InitTokensModel::startReset, resetTimer_, QOverload<int>::of(&QTimer::start),
                             Qt::QueuedConnection),
                     "startReset to the reconnection timer");
    requireConnected(connect(this, &InitTokensModel::stopReset, resetTimer_, &QTimer::stop, Qt::QueuedConnection),
                     "stopReset to the reconnection timer");
    // The timer fires in the GUI thread while the reconnection tasks wait on pool threads;
    // onStopReset reaches them through the atomic flag and the stopReset signal.
    requireConnected(connect(resetTimer_, &QTimer::timeout, this, &InitTokensModel::onStopReset),
                     "the reconnection timer");
}

InitTokensModel::~InitTokensModel()
{
    if (watcher_.isRunning()) {
        // Nobody is left to confirm a manual reconnection.
        emit tokenReconnectionFinished();
        // Blocks this thread until initialize() returns, so the event loop in
        // waitForManualReconnection has to be told to quit first.
        watcher_.waitForFinished();
    }
}

// The page is known only as a QObject, so the connections go by member name: renaming one of these
// signals or slots shows up at run time, not when compiling.
void InitTokensModel::connectView(QObject *view)
{
    connectChecked(view, SIGNAL(initToken()), this, SLOT(prepareInit()));
    connectChecked(view, SIGNAL(pinEntered()), this, SLOT(pinEntered()));
    // Relays the operator's confirmation through the model's own signal, the one
    // waitForManualReconnection listens to and the destructor emits.
    connectChecked(view, SIGNAL(tokenReconnectionFinished()), this, SIGNAL(tokenReconnectionFinished()));
    connectChecked(this, SIGNAL(requestManualReconnection()), view, SLOT(showReconnectTokenMessage()));
}

// Has to run before the settings are read: a value emitted earlier would be missed, and the member
// would keep its default from the header, such as a time-out of 0.
void InitTokensModel::connectSettings()
{
    Settings &settings = Settings::instance();
    // Direct: these run in the GUI thread while Settings::readSettings runs,
    // and an unknown encoding must end start-up from there.
    requireConnected(connect(&settings, &Settings::rawPrintEncoding, this,
                             [this](const QString &name) { rawCodec_ = rawPrintCodecFor(name, rawCodec_); },
                             Qt::DirectConnection),
                     "Settings::rawPrintEncoding");
    // The count is only a starting value: printPinPuk advances it with each raw job and, when
    // correction is on, stores it back in the settings.
    requireConnected(connect(&settings, &Settings::printerSettings, this,
                             [this](bool enabled, int printed, int perCorrection, int16_t size) {
                                 printingCorrection_ = enabled;
                                 printedCount_ = printed;
                                 envelopesPerCorrection_ = perCorrection;
                                 correctionSize_ = size;
                             },
                             Qt::DirectConnection),
                     "Settings::printerSettings");
    requireConnected(connect(&settings, &Settings::printInRawMode, this, [this](bool raw) { rawPrint_ = raw; },
                             Qt::DirectConnection),
                     "Settings::printInRawMode");
    requireConnected(connect(&settings, &Settings::resetDriveTimeout, this,
                             [this](size_t seconds) { resetDriveTimeoutMs_ = secondsToMs(seconds); },
                             Qt::DirectConnection),
                     "Settings::resetDriveTimeout");
    requireConnected(connect(&settings, &Settings::resetAllDrivesTimeout, this,
                             [this](size_t seconds) { resetAllDrivesTimeoutMs_ = secondsToMs(seconds); },
                             Qt::DirectConnection),
                     "Settings::resetAllDrivesTimeout");
    requireConnected(connect(&settings, &Settings::maxUnusedDevices, this,
                             [this](size_t number) { maxUnusedDevices_ = static_cast<unsigned>(number); },
                             Qt::DirectConnection),
                     "Settings::maxUnusedDevices");
    requireConnected(connect(&settings, &Settings::resetTokensManual, this,
                             [this](bool manual) { manualReconnect_ = manual; }, Qt::DirectConnection),
                     "Settings::resetTokensManual");
    // The name is stored as it comes; prepareInit checks it before each start.
    requireConnected(connect(&settings, &Settings::setParamsetForUserKeyPair, this,
                             [this](const QString &paramset) { userParamset_ = paramset; }),
                     "Settings::setParamsetForUserKeyPair");
}

// Takes any number; prepareInit starts something only for the two InitMode values.
void InitTokensModel::setInitMode(int mode) { initMode_ = mode; }

void InitTokensModel::setPrinter(EnvelopePrinter *printer) { printer_ = printer; }

void InitTokensModel::setCertificates(const std::vector<Certificate> &roots, const std::vector<Certificate> &cas)
{
    // Replaces the whole map, so certificates of an earlier call never mix with the new ones.
    certificates_.clear();
    certificates_[RootCert] = roots;
    certificates_[CaCert] = cas;
}

void InitTokensModel::setCrls(const std::vector<CrlRecord> &crls) { crls_ = crls; }

void InitTokensModel::setBusinessSystems(const QByteArray &listText, const std::vector<BusinessSystem> &rows)
{
    businessSystemList_ = listText;
    businessSystems_ = rows;
}

void InitTokensModel::setProfilesCount(int count) { profilesCount_ = count; }

// Only the pointer is kept. Null is allowed and means a run without firmware: runFirmwares then
// gives an empty list and prepareTokenSteps skips the write.
void InitTokensModel::setFirmwares(const std::vector<FirmwareImage> *images) { firmwares_ = images; }

const ActionLog *InitTokensModel::tokenLog(const QString &serial) const { return logOf(serial); }

// Takes no lock: initialize() adds the missing logs before it starts the first task, and the tasks
// only look them up. Gives null for a serial that has no log yet, which the tasks answer with
// InitFailed.
ActionLog *InitTokensModel::logOf(const QString &serial) const
{
    const auto found = tokenLogs_.find(serial);
    return found == tokenLogs_.end() ? nullptr : found->second.get();
}

const std::vector<Certificate> &InitTokensModel::runCertificates(CertificateType type) const
{
    // The function returns a reference, so a type without an entry needs an empty list that
    // outlives the call.
    static const std::vector<Certificate> none;
    const auto found = certificates_.find(type);
    return found == certificates_.end() ? none : found->second;
}

std::size_t InitTokensModel::pinPukRecordCount(const QString &serial) const
{
    // Pool threads store and drop records during a run, so even a count needs the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pinPukRecords_.find(serial);
    return found == pinPukRecords_.end() ? 0 : found->second.size();
}

std::vector<FirmwareImage> InitTokensModel::runFirmwares() const
{
    return firmwares_ ? *firmwares_ : std::vector<FirmwareImage>();
}

// Turns a start down before any run exists. Unlike a successful run, it does not lead to
// saveChangesToConfig.
void InitTokensModel::refuse(const QString &text) { emit setInitResult(text, Error); }

// Checks what both modes need, then splits: a partial run starts at once, while a full one only
// asks for the PIN here and starts when the page answers with pinEntered.
void InitTokensModel::prepareInit()
{
    if (TokenMonitor::instance().userTokenCount() == 0) {
        refuse(tr("Не удаётся обнаружить токен для инициализации"));
        return;
    }
    if (!tokenconst::isValidParamset(userParamset_.toStdString())) {
        refuse(tr("Не верно указан парамсет ключевой пары.\n"
                  "Исправьте файл конфигурации и перезапустите приложение"));
        return;
    }
    if (initMode_ == InitModePartial) {
        startInitialization();
        return;
    }
    if (initMode_ != InitModeFull)
        return;
    // The handlers below serve the second lookup of the administrator token, the one for its
    // serial; adminCertificateIsKnown turns its own failures into false.
    try {
        if (adminCertificateIsKnown())
            emit askPin(TokenMonitor::instance().adminToken()->serial(), kAdminLabel);
        else
            refuse(tr("Не нашелся сертификат Администратора среди сертификатов УЦ.\n"
                      "Запустите процедуру подготовки токена Администратора"));
    } catch (const AdminTokenNotPresent &) {
        refuse(tr("Не нашлось устройства с меткой ") + kAdminLabel);
    } catch (const std::exception &e) {
        refuse(tr("Ошибка при инициализации ") + QString::fromUtf8(e.what()) + tr("\nМетка токена:") + kAdminLabel);
    }
}

bool InitTokensModel::adminCertificateIsKnown()
{
    try {
        const Certificate admin = Certificate::fromPem(TokenMonitor::instance().adminToken()->certificate());
        // With no CA certificates set the loop finds nothing, and prepareInit refuses a full run.
        for (const Certificate &ca : runCertificates(CaCert))
            if (ca.thumbprint == admin.thumbprint)
                return true;
        return false;
    } catch (const std::exception &e) {
        ActionLog::instance().append(e.what());
        writeGlobalLogSafely();
        return false;
    }
}

void InitTokensModel::pinEntered()
{
    // The check that accepted the PIN has left the administrator token
    // logged in; the run needs nothing more from it.
    startInitialization();
}

void InitTokensModel::startInitialization()
{
    // initialize() blocks until its token tasks are done, so it gets a thread of the global pool
    // and the GUI stays responsive. The result is stored before the future finishes, so
    // onRunFinished finds it in place.
    watcher_.setFuture(QtConcurrent::run([this] {
        const InitializeResult result = initialize();
        std::lock_guard<std::mutex> lock(runResultMutex_);
        runResult_ = result;
        return result;
    }));
}

void InitTokensModel::onRunFinished()
{
    InitializeResult result;
    {
        // Copies the result and releases the lock before the signals go out, so that no slot runs
        // while it is held.
        std::lock_guard<std::mutex> lock(runResultMutex_);
        result = runResult_;
    }
    emit setInitResult(result.text, result.error ? Error : Success);
    // One failed token is enough to set the error: with nine of ten tokens initialised the page
    // still gets Error and the configuration is not saved.
    if (!result.error)
        emit saveChangesToConfig();
}

// initialize() calls this before it lists the serials, so the run works on the tokens found by the
// rescan. An exception ends the run in initialize()'s own handlers.
void InitTokensModel::prepareDevices()
{
    emit setProgressTextCaption(tr("Очистка неиспользуемых устройств"));
    cleanUpDevicesAndRescan(maxUnusedDevices_);
}

// Called from pool threads, in reconnectTokenSteps even with mutex_ held, so it must not take that
// lock itself; it only emits and leaves the page to Qt's delivery.
void InitTokensModel::showTokenText(const QString &serial, const QString &text)
{
    emit setProgressTextToken(serial, text);
}
