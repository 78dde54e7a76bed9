#pragma once
// Stand-ins for the firmware-update page and the administrator-token page:
// objects with the signals the models connect to by signature, recording
// what the models send back (delivered in the GUI thread, as to the pages).
#include "workflows/pkcs10_request.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <utility>
#include <vector>

class FirmwareUpdateModel;
class PrepareAdminTokenModel;

namespace workflowstest {

using TextAndSuccess = std::pair<QString, bool>;

class FirmwareUpdateViewStandIn : public QObject {
    Q_OBJECT
public:
    // Connects the model's signals to this view, as the page does.
    void attach(FirmwareUpdateModel &model);
    // Emits startFirmwareUpdate() and waits, handling events, for the result.
    // False when none came within the time-out.
    bool startAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::vector<TextAndSuccess> results;
    std::vector<QString> progressTexts;

public slots:
    void setUpdateResult(QString text, bool success);
    void onProgressText(QString text);

signals:
    void startFirmwareUpdate();
};

class AdminTokenViewStandIn : public QObject {
    Q_OBJECT
public:
    void attach(PrepareAdminTokenModel &model);
    // Emit the page's request and wait, handling events, for its result
    // (false when none came within the time-out).
    bool requestAndWait(const Pkcs10RequestMap &fields,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool importAndWait(const QString &certificateFile, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::vector<TextAndSuccess> formatResults;
    std::vector<TextAndSuccess> importResults;
    std::vector<bool> indicator;  // showProgressIndicator arguments, in order
    std::vector<QString> progressTexts;

public slots:
    void showProgressIndicator(bool show);
    void setFormatAndRequestGenResult(QString text, bool success);
    void setImportCertificateResult(QString text, bool success);
    void setProgressText(QString text);

signals:
    void startFormatAndRequestGen(Pkcs10RequestMap items);
    void importCertificate(QString certFileName);
};

}  // namespace workflowstest
