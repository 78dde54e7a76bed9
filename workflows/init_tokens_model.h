#pragma once
// The model behind the initialisation page. The page hands it the inputs of
// a run through the setters and emits initToken(); the model checks the
// preconditions, asks the page for the administrator PIN in a full
// initialisation, runs the initialisation on Qt's global thread pool (one
// task per token and phase on a pool of its own) and hands the result back
// through setInitResult. The settings a run needs arrive through the
// Settings signals at start-up.
//
// Locks: `mutex_` guards the shared state of the per-token tasks (storing
// PIN/PUK records, the reconnection of one token at a time, every operation
// on the shared administrator token, the database record); `printMutex_`
// is held for the whole envelope job of one token. The two are never held
// together. A log's mutex is always taken inside them.
#include "files/business_system.h"
#include "files/firmware_image.h"
#include "services/action_log.h"
#include "services/certificate_type.h"
#include "token/certificate.h"
#include "token/classes/pin_puk_record.h"
#include "token/crl_record.h"
#include "workflows/init_mode.h"
#include "workflows/init_token_result.h"
#include "workflows/init_token_view_state.h"
#include "workflows/initialize_result.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class EnvelopePrinter;
class QTextCodec;
class QTimer;

class InitTokensModel : public QObject {
    Q_OBJECT
public:
    // Certificates by what they are for on a token (roots 3, CAs 4, ...).
    using CertificateMap = std::map<CertificateType, std::vector<Certificate>>;

    // view: the initialisation page (or a stand-in with the same members):
    // signals initToken(), pinEntered(), tokenReconnectionFinished()
    // and slot showReconnectTokenMessage(). It becomes the model's parent.
    // Throws std::logic_error when one of them is missing.
    explicit InitTokensModel(QObject *view);
    // Waits for a run that is still under way: it uses this model to the end.
    ~InitTokensModel() override;

    // Inputs of the next run, set in the GUI thread while no run is under way.
    void setInitMode(int mode);
    // The printer the operator chose (the page wraps its QPrinter); not
    // owned, must outlive the run.
    void setPrinter(EnvelopePrinter *printer);
    void setCertificates(const std::vector<Certificate> &roots, const std::vector<Certificate> &cas);
    void setCrls(const std::vector<CrlRecord> &crls);
    void setBusinessSystems(const QByteArray &listText, const std::vector<BusinessSystem> &rows);
    void setProfilesCount(int count);
    // Not owned; the images must stay unchanged while a run lasts.
    void setFirmwares(const std::vector<FirmwareImage> *images);

    // What the settings gave the model.
    int resetDriveTimeoutMs() const { return resetDriveTimeoutMs_; }
    int resetAllDrivesTimeoutMs() const { return resetAllDrivesTimeoutMs_; }
    unsigned maxUnusedDevices() const { return maxUnusedDevices_; }
    bool manualReconnect() const { return manualReconnect_; }
    QTextCodec *rawCodec() const { return rawCodec_; }
    bool printsRaw() const { return rawPrint_; }
    QString userParamset() const { return userParamset_; }

    // The token's log (kept for the life of the model), or null before the
    // token's first run.
    const ActionLog *tokenLog(const QString &serial) const;
    // How many PIN/PUK records are held for the token (until its envelopes
    // are printed, or the run ends).
    std::size_t pinPukRecordCount(const QString &serial) const;

    // True when the administrator token's certificate is among the CA
    // certificates of the run (same thumbprint). A failure on the way (no
    // administrator token included) goes to the global log and gives false.
    bool adminCertificateIsKnown();

    // The run and its per-token tasks; they run on pool threads, never let
    // an exception out and report through queued signals.
    InitializeResult initialize();
    InitTokenResult prepareToken(const QString &serial);
    InitTokenResult reconnectToken(const QString &serial);
    InitTokenResult initializeToken(const QString &serial);
    InitTokenResult finishToken(const CertificateMap &tokenCertificates, const QString &adminSerial,
                                const QString &serial);
    InitTokenResult finishPartialToken(const QString &serial);
    // Prints one envelope per record as one job; throws PrintException.
    void printPinPuk(const std::vector<PinPukRecord> &records);

    static QString resultText(int result) { return initTokenResultText(result); }

public slots:
    void prepareInit();
    void pinEntered();
    void prepareDevices();
    void onStopReset();

signals:
    void askPin(QString serial, QString label);
    void setInitResult(QString text, InitTokenViewState result);
    void setProgressTextCaption(QString text);
    void setProgressTextToken(QString serial, QString text);
    void raiseAppWindow();
    void saveChangesToConfig();
    void requestManualReconnection();
    void tokenReconnectionFinished();
    void startReset(int timeout);
    void stopReset();

private:
    class Phase;

    void connectView(QObject *view);
    void connectSettings();
    void startInitialization();
    void onRunFinished();
    void refuse(const QString &text);
    ActionLog *logOf(const QString &serial) const;
    const std::vector<Certificate> &runCertificates(CertificateType type) const;
    void showTokenText(const QString &serial, const QString &text);
    std::vector<FirmwareImage> runFirmwares() const;

    // Parts of the run (init_run.cpp).
    void runFullPhases(Phase &prepared, QString &summary, bool &error);
    void runPartialPhase(Phase &prepared, QString &summary, bool &error);
    void waitForManualReconnection(const std::vector<QString> &serials);
    void logOutOfAdminToken();

    // The per-token steps that may throw; the tasks above map their failures.
    void prepareTokenSteps(const QString &serial, ActionLog &log);
    InitTokenResult reconnectTokenSteps(const QString &serial, ActionLog &log);
    // Restarts the token and waits for it; true when its own time-out ended the wait.
    bool restartAndWait(const QString &serial);
    InitTokenResult initializeTokenSteps(const QString &serial, ActionLog &log);
    // Wipes and drops the token's PIN/PUK records.
    void forgetPinPukRecords(const QString &serial);
    // The same for every token, at the end of a run.
    void forgetAllPinPukRecords();

    mutable std::mutex mutex_;  // the model mutex (std::mutex so that ThreadSanitizer sees every hand-over)
    int initMode_ = InitModePartial;
    CertificateMap certificates_;
    std::vector<CrlRecord> crls_;
    QByteArray businessSystemList_;
    std::vector<BusinessSystem> businessSystems_;
    const std::vector<FirmwareImage> *firmwares_ = nullptr;
    int profilesCount_ = 0;
    int resetDriveTimeoutMs_ = 0;
    int resetAllDrivesTimeoutMs_ = 0;
    unsigned maxUnusedDevices_ = 0;
    bool manualReconnect_ = false;
    EnvelopePrinter *printer_ = nullptr;
    QTextCodec *rawCodec_ = nullptr;
    bool rawPrint_ = true;
    bool printingCorrection_ = false;
    int printedCount_ = 0;
    int envelopesPerCorrection_ = 0;
    std::int16_t correctionSize_ = 0;
    std::map<QString, std::vector<PinPukRecord>> pinPukRecords_;
    std::map<QString, std::unique_ptr<ActionLog>> tokenLogs_;
    QFutureWatcher<InitializeResult> watcher_;
    std::atomic<bool> globalTimeoutExpired_{false};
    QTimer *resetTimer_ = nullptr;
    QString userParamset_;
    std::mutex printMutex_;  // serialises envelope printing
    // The result of the last run on its way to the GUI thread, under a lock
    // of our own: the watcher's hand-over goes through Qt's locks, which
    // ThreadSanitizer cannot see.
    std::mutex runResultMutex_;
    InitializeResult runResult_;
    // Hands each token task to its pool thread (see token_task_phase.h).
    std::mutex taskHandOver_;
};
