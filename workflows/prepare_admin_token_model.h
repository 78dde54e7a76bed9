#pragma once
// The model behind the administrator-token page. It makes a token the
// workstation's administrator token in two operations: formatting the only
// connected token with the administrator label, generating the workstation
// key pair on it and writing a PKCS#10 request for the bank's CA to a file
// beside the program; and later importing the certificate the CA returned.
// Both record what they did in the database and log into the global action
// log. Each runs on Qt's global thread pool and reports a
// PrepareAdminTokenResult, which the model turns into a text and a success
// flag for the page.
//
// The page disables the main window while an operation runs, so at most one
// runs at a time; the workers call the token monitor, the tokens and the
// database accessor directly on their own threads.
#include "token/subject_name.h"
#include "workflows/pkcs10_request.h"
#include "workflows/prepare_admin_token_result.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <exception>

class PrepareAdminTokenModel : public QObject {
    Q_OBJECT
public:
    // view: the administrator-token page (or a stand-in with the same
    // members): signals startFormatAndRequestGen(Pkcs10RequestMap) and
    // importCertificate(QString). It becomes the model's parent. Throws
    // std::logic_error when one of them is missing.
    explicit PrepareAdminTokenModel(QObject *view);
    // Waits for an operation that is still under way: it uses this model.
    ~PrepareAdminTokenModel() override;

    // The parameter-set letter of the workstation key pair, as the settings
    // gave it.
    QString adminParamset() const { return adminParamset_; }

    // "ruvevInitCerRequest.pem" in the program's folder.
    static QString requestFilePath();
    // The request form's fields as subject entries: OpenSSL object name ->
    // text. Throws std::logic_error "unreachable code" for a field that is
    // not one of the sixteen.
    static SubjectMap subjectEntries(const Pkcs10RequestMap &fields);

    // The two operations; they run on pool threads and never let an
    // exception out.
    PrepareAdminTokenResult formatAndRequestCert(const QString &serial, const Pkcs10RequestMap &requestFields);
    PrepareAdminTokenResult importCertificate(const QString &certFileName);

public slots:
    void onFormatAndRequestCert(Pkcs10RequestMap requestFields);
    void onFormatAndRequestGenFinished();
    void onImportCertificate(QString certFileName);
    void onImportCertificateFinished();

signals:
    void showProgressIndicator(bool show);
    void setFormatAndRequestGenResult(QString text, bool success);
    void setImportCertificateResult(QString text, bool success);
    void setProgressText(QString text);

private:
    void connectView(QObject *view);

    // The steps of the operations, which may throw; the operations above
    // turn what they throw into results.
    PrepareAdminTokenResult formatAndRequestSteps(const QString &serial, const Pkcs10RequestMap &requestFields);
    PrepareAdminTokenResult importSteps(const QString &certFileName);

    // A step: "<text>..." in the global log and the text on the page.
    void logStep(const QString &text);
    // The operation's end line and its end marker; the result unchanged.
    static PrepareAdminTokenResult finishOperation(const char *endLine, PrepareAdminTokenResult result);
    // "[Ошибка] <text>", the end marker and a file of the global log.
    static void reportGlobalFailure(const char *text);
    // From a catch block, for what is no std::exception: to standard
    // error, and the operation ends.
    static PrepareAdminTokenResult unknownFailure();

    QFutureWatcher<PrepareAdminTokenResult> formatWatcher_;
    QFutureWatcher<PrepareAdminTokenResult> importWatcher_;
    QString adminParamset_;
};
