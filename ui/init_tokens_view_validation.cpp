// The page's side of the certificate and CRL checks: setting them up once
// the inputs are in, the snapshot each pass checks against, and the controls
// a pass holds back.
#include "ui/init_tokens_view.h"

#include "ui/cert_table_model.h"
#include "ui/certificate_validators.h"
#include "ui/crl_table_model.h"
#include "ui/validation_runner.h"
#include "ui_init_tokens_view.h"

#include <QMessageBox>

void InitTokensView::setUpValidation()
{
    // The settings or the database may report again; the checks are set up once.
    if (validationSetUp_) {
        validateCertsUsingCrls();
        return;
    }
    validationSetUp_ = true;
    if (!locked_)
        ui_->fullInitModeSwitcher->setEnabled(true);
    validationRunner_ = new ValidationRunner(*caModel_, *rootModel_, *crlModel_, this);
    connect(validationRunner_, &ValidationRunner::passStarted, this, &InitTokensView::onValidationStarted);
    connect(validationRunner_, &ValidationRunner::passFinished, this, &InitTokensView::onValidationFinished);
    validationRunner_->request();

    for (CertTableModel *model : {rootModel_, caModel_}) {
        connect(model, &CertTableModel::addCertFinished, this, &InitTokensView::validateCertsUsingCrls);
        connect(model, &CertTableModel::removeRowsFinished, this, &InitTokensView::validateCertsUsingCrls);
        connect(model, &CertTableModel::useStateChanged, this, &InitTokensView::validateCertsUsingCrls);
    }
    connect(crlModel_, &CrlTableModel::addCrlFinished, this, &InitTokensView::validateCertsUsingCrls);
    connect(crlModel_, &CrlTableModel::removeRowsFinished, this, &InitTokensView::validateCertsUsingCrls);
}

void InitTokensView::validateCertsUsingCrls()
{
    // Nothing is checked before the inputs are in; a request during a pass
    // gets one fresh pass after it.
    if (validationRunner_)
        validationRunner_->request();
}

void InitTokensView::onValidationStarted()
{
    // The pass's threads wait meanwhile: what they check against is taken
    // here, from the tables as they are now.
    validators_->setSnapshot(snapshotOf(*rootModel_, *caModel_, *crlModel_, warnDays_, isFullMode()));
    if (!locked_)
        setValidationControlsEnabled(false);
}

void InitTokensView::onValidationFinished()
{
    if (!locked_)
        setValidationControlsEnabled(true);
}

void InitTokensView::setValidationControlsEnabled(bool enabled)
{
    for (QWidget *control : std::initializer_list<QWidget *>{ui_->uiLocker, ui_->startTokenInitBtn,
                                                             ui_->fullInitModeSwitcher, ui_->addCaCertBtn,
                                                             ui_->addRootCertBtn, ui_->chooseCrlBtn})
        control->setEnabled(enabled);
}

void InitTokensView::showValidationFailure(const QString &text)
{
    QMessageBox::critical(this, windowTitle(), text);
}
