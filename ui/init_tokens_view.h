#pragma once
// The initialisation page, the first page of the main window: the operator
// chooses the PIN-profile count, the printer, the firmware images, the root
// certificates and, for a full initialisation, the CA certificates, the CRLs
// and the business-system list, and starts the initialisation of every
// connected user token.
//
// The page's code is split by concern:
//   init_tokens_view.cpp             form, construction, lock and mode
//                                    switches, profile buttons, printer
//   init_tokens_view_inputs.cpp      files, recently used menus, restore,
//                                    business-system list, administrator
//                                    certificate, saving after a run
//   init_tokens_view_validation.cpp  certificate and CRL checks
//   init_tokens_view_run.cpp         start checks, PIN, reconnection
//                                    prompt, progress and results
#include "services/settings.h"
#include "ui/progress_text.h"
#include "workflows/init_token_view_state.h"

#include <QMap>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class BsTableModel;
struct BusinessSystem;
struct Certificate;
class CertTableModel;
class CertificateValidators;
class CrlTableModel;
class FirmawareTableModel;
class InitTokensModel;
class PinDialog;
class PinVerifyModel;
class QAbstractButton;
class QParallelAnimationGroup;
class QPrinter;
class QtEnvelopePrinter;
class SignalMerge;
class ValidationRunner;

namespace Ui {
class InitTokensView;
}

class InitTokensView : public QWidget {
    Q_OBJECT
public:
    explicit InitTokensView(QWidget *parent = nullptr);
    // Stops the table checks and waits for them, then waits for a run or a
    // PIN check still under way, before anything they use goes.
    ~InitTokensView() override;

    // Lets a run that waits for the operator to reconnect the tokens go on,
    // as the prompt's OK does; nothing happens when no run waits.
    void releaseReconnectionWait();

    // The twelve controls a lock disables, in a fixed order.
    static constexpr int kLockedControlCount = 12;
    // A run writes at most four images (the database keeps four hashes).
    static constexpr int kMaxFirmwareImages = 4;

signals:
    void initToken();
    // Carries no PIN: the check that accepted it left the administrator
    // token logged in, and a PIN never travels through a signal.
    void pinEntered();
    void disableMainWnd(bool disable);
    void processing(bool active);
    void maximizeWindowHeight();
    void minimizeWindowHeight();
    void tokenReconnectionFinished();
    void setProgressText(QString text);

public slots:
    void onVScroll(int pos);
    void adminTokenConnected(bool connected, QString tokenSerial);
    void addAdminCertToCaCerts();
    void eraseAdminCertFromCaCerts();
    void askPinNotifyWhenEntered(QString serial, QString label);
    bool askPin(QString serial, QString label);
    void setProgressTextCaption(QString text);
    void setProgressTextToken(QString serial, QString text);
    void resetProgressTokens();
    void setInitResult(QString text, InitTokenViewState result);
    void showReconnectTokenMessage();
    void on_uiLocker_clicked(bool isOn);

private slots:
    void setRecentlyUsedFiles(RecentlyUsedFilesCategory group, QStringList files);
    void on_openBsCmsBtn_clicked();
    void on_saveBsToCmsBtn_clicked();
    void on_addBs_clicked();
    void on_addRootCertBtn_clicked();
    void on_addCaCertBtn_clicked();
    void on_chooseCrlBtn_clicked();
    void on_chooseFirmwareBtn_clicked();
    void on_choosePrinterBtn_clicked();
    void on_startTokenInitBtn_clicked();
    bool ensureBsTableValid();
    void validateCertsUsingCrls();

private:
    // Construction (init_tokens_view.cpp).
    void createModels();
    void setUpExpandAnimation();
    void setUpProfileButtons();
    void onModeSwitched(bool full);
    void onSettingsProfilesCount(int count);
    void onSettingsPrinterName(const QString &name);
    void holdPrinter(std::unique_ptr<QPrinter> printer);
    void showPrinterName(const QString &name);
    std::array<QAbstractButton *, kLockedControlCount> lockedControls() const;
    // Enables or disables one of lockedControls(); while the page is locked
    // the state is what unlocking gives it.
    void setLockableEnabled(QAbstractButton *control, bool enabled);
    // The table headers and views a lock makes read-only.
    void setTablesEditable(bool editable);
    bool isFullMode() const;

    // Inputs (init_tokens_view_inputs.cpp).
    void setUpTables();
    void connectInputSources();
    void loadRootCertificate(const QString &path);
    void loadCaCertificate(const QString &path);
    void loadCrl(const QString &path);
    void loadFirmware(const QString &path);
    void loadBusinessSystems(const QString &path);
    void loadFile(RecentlyUsedFilesCategory category, const QString &path);
    // Checks the file and runs `load`; a failure is logged with the prefix
    // and shown with the box text. True when the file was taken.
    bool runLoader(const QString &path, const std::function<void()> &load, const QString &logPrefix,
                   const QString &boxText);
    void restoreCrls(const QStringList &files);
    void restoreFirmwares(const QStringList &files);
    void onBusinessSystemsFetched(const std::vector<BusinessSystem> &rows);
    void onBsRowRemoved();
    void onFirmwareRowRemoved();
    void updateFirmwareButton();
    void setSaveButtonForRows();
    // Rows to save and the administrator token to sign them.
    bool canSaveBs() const;
    void saveChanges();
    QString chooseFile(const QString &caption, const QString &filter);

    // Certificate and CRL checks (init_tokens_view_validation.cpp).
    void setUpValidation();
    void startValidation();
    void onValidationStarted();
    void onValidationFinished();
    void showValidationFailure(const QString &text);
    void setValidationControlsEnabled(bool enabled);

    // The run (init_tokens_view_run.cpp).
    void refuseStart(const QString &text);
    void handOverInputs();
    void showPlainBox(const QString &text);
    void forgetCachedPin(const QString &serial);

    const QScopedPointer<Ui::InitTokensView> ui_;
    std::array<bool, kLockedControlCount> lockedEnabledStates_{};
    bool locked_ = false;
    PinDialog *pinDialog_ = nullptr;
    PinVerifyModel *pinVerifyModel_ = nullptr;
    // Serial -> the administrator PIN accepted in this process; in memory only.
    std::map<QString, QString> pinCache_;
    bool adminTokenPresent_ = false;
    BsTableModel *bsModel_ = nullptr;
    CertTableModel *rootModel_ = nullptr;
    CertTableModel *caModel_ = nullptr;
    FirmawareTableModel *firmwareModel_ = nullptr;
    CrlTableModel *crlModel_ = nullptr;
    std::unique_ptr<CertificateValidators> validators_;
    ValidationRunner *validationRunner_ = nullptr;
    bool validationSetUp_ = false;
    int profilesCount_ = 5;
    int warnDays_ = 30;
    InitTokensModel *initModel_ = nullptr;
    std::unique_ptr<QPrinter> printer_;
    // The held printer as the run sees it.
    std::unique_ptr<QtEnvelopePrinter> envelopePrinter_;
    ProgressText progressText_;
    int lastScrollPosition_ = 0;
    SignalMerge *inputsReady_ = nullptr;
    QParallelAnimationGroup *expandAnimation_ = nullptr;
};
