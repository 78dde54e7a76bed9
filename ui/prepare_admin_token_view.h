#pragma once
// The administrator-token page, the second page of the main window. In one
// step the connected token is formatted, a key pair is generated on it and
// a certificate request for the bank's CA is written to a file (the subject
// comes from the request form); in a later step the certificate the CA
// returned is written onto the token. PrepareAdminTokenModel does the work
// on Qt's global pool; the page checks the token situation first, collects
// the inputs, shows progress and results, and tells the initialisation page
// when the administrator certificate was erased or imported.
#include "ui/busy_cover.h"
#include "workflows/pkcs10_request.h"

#include <QScopedPointer>
#include <QString>
#include <QWidget>

class PrepareAdminTokenModel;
class QLabel;

namespace Ui {
class PrepareAdminTokenView;
}

class PrepareAdminTokenView : public QWidget {
    Q_OBJECT
public:
    explicit PrepareAdminTokenView(QWidget *parent = nullptr);
    ~PrepareAdminTokenView() override;

    PrepareAdminTokenModel *model() const { return model_; }

    // The overlay over the whole page with the text at `top`.
    void showOverlayMessage(const QString &text, int top);

signals:
    void startFormatAndRequestGen(Pkcs10RequestMap items);
    void importCertificate(QString certFileName);
    void disableMainWnd(bool disable);
    void adminCertWasImported();
    void adminCertWasErased();

public slots:
    void adminTokenConnected(bool connected, QString tokenSerial);
    void adminTokenCandidateConnected();
    void showProgressIndicator(bool show);
    void setProgressText(QString text);
    void setFormatAndRequestGenResult(QString text, bool success);
    void setImportCertificateResult(QString text, bool success);

private slots:
    void on_formatAndRequestCertBtn_clicked();
    void on_writeCertIntoTokenBtn_clicked();
    void on_requestStatus_linkActivated(const QString &link);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The token situation from the monitor: whether the request step may
    // start, and why not.
    void evaluateCandidate();
    // The failure or success look of a status label with its text, and the
    // text in the overlay for two seconds.
    void showStatus(QLabel *label, const QString &text, bool success);

    const QScopedPointer<Ui::PrepareAdminTokenView> ui_;
    BusyCover cover_;
    PrepareAdminTokenModel *model_;
    bool shown_ = false;
    bool singleCandidate_ = false;
    QString candidateMessage_;
    bool candidateIsAdmin_ = false;
    bool adminTokenPresent_ = false;
};
