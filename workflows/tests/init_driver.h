#pragma once
// An initialisation model with a page stand-in, driven as the page drives
// it, on a workstation made by testing/init_run/init_process.h.
#include "files/firmware_image.h"
#include "services/envelope_printer.h"
#include "token/certificate.h"
#include "token/crl_record.h"
#include "workflows/init_mode.h"
#include "workflows/init_tokens_model.h"
#include "workflows/pin_verify_model.h"
#include "workflows/tests/stand_ins.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace workflowstest {

// The printer the page would hand over, for the runs that do not print raw:
// it keeps each job's text.
class RecordingEnvelopePrinter : public EnvelopePrinter {
public:
    QString printerName() const override;
    void printDocument(QStringList &pages) override;
    std::vector<QString> jobs() const;

private:
    mutable std::mutex mutex_;
    std::vector<QString> jobs_;
};

// What a run reported for one token on the page, with when and from which
// thread (a token task's, or the run's own).
struct TokenText {
    QString serial;
    QString text;
    std::chrono::steady_clock::time_point at;
    const QThread *thread = nullptr;
};

struct RunResult {
    bool finished = false;  // setInitResult came within the time-out
    QString text;
    InitTokenViewState state = Error;
};

// Run settings, emitted through the Settings signals before each run.
struct RunSettings {
    int resetDriveTimeoutS = 2;
    int resetAllDrivesTimeoutS = 60;
    unsigned maxUnusedDevices = 500;
    bool manualReconnect = false;
    bool rawPrint = true;
    QString userParamset = QStringLiteral("A");
    bool printingCorrection = false;
    int printedCount = 0;
    int envelopesPerCorrection = 100;
    int correctionSize = 10;
};

class InitDriver {
public:
    // makeModel: the model for the page stand-in it is given (a model
    // derived for a test, say); by default an InitTokensModel.
    using ModelMaker = std::function<InitTokensModel *(QObject *view)>;
    explicit InitDriver(const ModelMaker &makeModel = nullptr);
    ~InitDriver();

    InitTokensModel &model() { return *model_; }
    ViewStandIn &view() { return *view_; }

    // The inputs the page hands over; standardInputs() fills them with the
    // fixture PKI (root; intermediate CA and the administrator certificate,
    // the latter read from the administrator token; the CRLs of both), a
    // two-row business-system list, 5 profiles and two signed firmware images.
    void standardInputs();
    std::vector<Certificate> roots;
    std::vector<Certificate> cas;
    std::vector<CrlRecord> crls;
    QByteArray businessSystemList;
    std::vector<BusinessSystem> businessSystems;
    int profilesCount = 5;
    std::vector<FirmwareImage> firmwares;
    RunSettings settings;
    RecordingEnvelopePrinter printer;
    // Another printer in place of `printer` (a QtEnvelopePrinter, say).
    EnvelopePrinter *printerOverride = nullptr;

    // Called in the emitting thread for every token text, before it is
    // recorded: a task's own thread for the step texts.
    std::function<void(const QString &serial, const QString &text)> onTokenText;

    // Hands the inputs over and starts a run as the start button does (in a
    // full run the stand-in answers the PIN request by checking the
    // administrator's PIN on the token); waits, handling events, for the result.
    RunResult run(InitMode mode, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    // The same in two halves, for tests that act while the run works.
    void start(InitMode mode);
    RunResult waitForResult(std::chrono::milliseconds timeout = std::chrono::seconds(90));

    std::vector<TokenText> tokenTexts() const;
    // The run's captions as it reported them, with when and from the run's
    // thread (serial left empty).
    std::vector<TokenText> captionTimes() const;
    // The texts one token showed, in order.
    std::vector<QString> textsOf(const QString &serial) const;
    void clearTexts();

private:
    void emitSettings();
    void recordText(const QString &serial, const QString &text);

    std::unique_ptr<ViewStandIn> view_;
    InitTokensModel *model_;  // a child of the view
    std::unique_ptr<PinDialogStandIn> dialog_;
    std::unique_ptr<PinVerifyModel> pinCheck_;
    mutable std::mutex textsMutex_;
    std::vector<TokenText> texts_;
    std::vector<TokenText> captions_;
    size_t resultsBefore_ = 0;
};

}  // namespace workflowstest
