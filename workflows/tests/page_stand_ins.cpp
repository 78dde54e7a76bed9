#include "workflows/tests/page_stand_ins.h"

#include "testing/tokens/token_process.h"
#include "workflows/firmware_update_model.h"
#include "workflows/prepare_admin_token_model.h"

namespace workflowstest {

void FirmwareUpdateViewStandIn::attach(FirmwareUpdateModel &model)
{
    connect(&model, &FirmwareUpdateModel::setFirmwareUpdateResult, this, &FirmwareUpdateViewStandIn::setUpdateResult);
    connect(&model, &FirmwareUpdateModel::setProgressText, this, &FirmwareUpdateViewStandIn::onProgressText);
}

bool FirmwareUpdateViewStandIn::startAndWait(std::chrono::milliseconds timeout)
{
    // Counted before the emit, because a model may refuse at once and deliver its result while the
    // emit is still running. With one old result, before is 1 and only a second entry ends the
    // wait.
    const size_t before = results.size();
    emit startFirmwareUpdate();
    return vltokentest::waitUntil([&] { return results.size() > before; }, timeout);
}

void FirmwareUpdateViewStandIn::setUpdateResult(QString text, bool success) { results.emplace_back(text, success); }

void FirmwareUpdateViewStandIn::onProgressText(QString text) { progressTexts.push_back(text); }

void AdminTokenViewStandIn::attach(PrepareAdminTokenModel &model)
{
    connect(&model, &PrepareAdminTokenModel::showProgressIndicator, this,
            &AdminTokenViewStandIn::showProgressIndicator);
    // Formatting and import report through separate signals into separate vectors, so a result of
    // one cannot end a wait for the other.
    connect(&model, &PrepareAdminTokenModel::setFormatAndRequestGenResult, this,
            &AdminTokenViewStandIn::setFormatAndRequestGenResult);
    connect(&model, &PrepareAdminTokenModel::setImportCertificateResult, this,
            &AdminTokenViewStandIn::setImportCertificateResult);
    connect(&model, &PrepareAdminTokenModel::setProgressText, this, &AdminTokenViewStandIn::setProgressText);
}

bool AdminTokenViewStandIn::requestAndWait(const Pkcs10RequestMap &fields, std::chrono::milliseconds timeout)
{
    const size_t before = formatResults.size();
    emit startFormatAndRequestGen(fields);
    // Returns the condition's outcome, not the operation's: a refused request also gives true, and
    // the caller reads the success flag from the last entry of formatResults.
    return vltokentest::waitUntil([&] { return formatResults.size() > before; }, timeout);
}

bool AdminTokenViewStandIn::importAndWait(const QString &certificateFile, std::chrono::milliseconds timeout)
{
    const size_t before = importResults.size();
    emit importCertificate(certificateFile);
    return vltokentest::waitUntil([&] { return importResults.size() > before; }, timeout);
}

// Keeps every call in order, so a test can check that showing was followed by hiding, or that
// neither happened.
void AdminTokenViewStandIn::showProgressIndicator(bool show) { indicator.push_back(show); }

void AdminTokenViewStandIn::setFormatAndRequestGenResult(QString text, bool success)
{
    formatResults.emplace_back(text, success);
}

void AdminTokenViewStandIn::setImportCertificateResult(QString text, bool success)
{
    importResults.emplace_back(text, success);
}

void AdminTokenViewStandIn::setProgressText(QString text) { progressTexts.push_back(text); }

}  // namespace workflowstest
