#pragma once
// The workstation's only top-level window: a header, a menu of three page
// buttons with the count of connected user tokens and a refresh button, and
// a stack of the three pages (initialisation, administrator token, firmware
// update). It covers itself with a progress indicator and a status overlay
// while a run, the database connection or the device refresh is under way,
// and it is the GUI end of the token monitor's and the database accessor's
// cross-thread signals.
//
// The window refuses to close while a task of Qt's global thread pool runs
// (a run, an administrator-token operation, a PIN check, the device
// refresh): shutting down would take the models, the token library and the
// engine away under it.
#include "ui/busy_cover.h"

#include <QFutureWatcher>
#include <QMainWindow>
#include <QMessageBox>
#include <QScopedPointer>

#include <optional>
#include <string>

class DatabaseAccessor;
class TokenMonitor;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The event loop's exit code after the token monitor's critical error;
    // the error's text is then criticalError().
    static constexpr int kCriticalErrorExitCode = -2;

    MainWindow(TokenMonitor *tokenMonitor, DatabaseAccessor *databaseAccessor, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The text of the token monitor's critical error that ended the event
    // loop, if one did.
    const std::optional<std::string> &criticalError() const { return criticalError_; }
    // Releases a run that waits for the operator (the manual reconnection),
    // so that the tasks of the global pool can end.
    void releaseWaitingRuns();

    int normalWindowHeight() const { return normalWindowHeight_; }

public slots:
    void disableWindow(bool disable);
    void showProgressIndicator(bool show);
    void setProgressText(QString text);
    void onTokenCountChanged();

private slots:
    void on_menuBtnInitTokens_clicked();
    void on_menuBtnPrepareAdminToken_clicked();
    void on_menuBtnFirmwareUpdate_clicked();
    void on_updateTokenCountButton_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The first size: the design size bounded by the screen's available
    // area; maximised on a screen up to 768 pixels high or one that does not
    // hold the design size.
    void fitToScreen();
    void connectMonitor(TokenMonitor *tokenMonitor);
    void connectDatabase(DatabaseAccessor *databaseAccessor);
    void connectPages();
    void connectRefresh();
    // A page's run starts (covered) or ends (uncovered).
    void onPageProcessing(bool active);
    void onCriticalError(const std::string &what);
    void showMonitorError(const std::string &what);
    void onDatabaseConnecting();
    void onDatabaseConnected();
    void onDatabaseFailure(const QString &reason);
    void onCleanupStartExeKeys(bool cleanup);
    void selectPage(int index);
    void hideOverlay();
    void animateHeight(int height);
    void maximizeWindowHeight();
    void minimizeWindowHeight();

    const QScopedPointer<Ui::MainWindow> ui_;
    QMessageBox databaseErrorBox_;
    QFutureWatcher<bool> refreshWatcher_;
    int normalWindowHeight_ = 0;
    BusyCover cover_;
    bool shown_ = false;
    std::optional<std::string> criticalError_;
};
