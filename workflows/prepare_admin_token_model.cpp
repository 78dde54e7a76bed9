// The administrator-token preparation model: construction, the page's
// slots and the hand-back of results. The two operations are in
// prepare_admin_token_format.cpp and prepare_admin_token_import.cpp.
#include "workflows/prepare_admin_token_model.h"

#include "services/action_log.h"
#include "services/settings.h"
#include "token/classes/token_monitor.h"
#include "token/exceptions.h"
#include "token/token_constants.h"
#include "workflows/connect_checked.h"
#include "workflows/failure_handling.h"
#include "workflows/meta_types.h"

#include <QCoreApplication>
#include <QDir>
#include <QtConcurrent>

#include <utility>

PrepareAdminTokenModel::PrepareAdminTokenModel(QObject *view) : QObject(view)
{
    // Registration comes before the connections, whose signals carry these types.
    registerWorkflowMetaTypes();
    connectView(view);
    auto showIndicator = [this] { emit showProgressIndicator(true); };
    requireConnected(connect(&formatWatcher_, &QFutureWatcherBase::started, this, showIndicator),
                     "the format watcher's start");
    requireConnected(connect(&importWatcher_, &QFutureWatcherBase::started, this, showIndicator),
                     "the import watcher's start");
    requireConnected(connect(&formatWatcher_, &QFutureWatcherBase::finished, this,
                             &PrepareAdminTokenModel::onFormatAndRequestGenFinished),
                     "the format watcher's end");
    requireConnected(connect(&importWatcher_, &QFutureWatcherBase::finished, this,
                             &PrepareAdminTokenModel::onImportCertificateFinished),
                     "the import watcher's end");
    // The lambda replaces the stored letter whenever the settings announce one. It is not checked
    // here but in onFormatAndRequestCert, before a run starts.
    requireConnected(connect(&Settings::instance(), &Settings::setParamsetForAdminKeyPair, this,
                             [this](const QString &paramset) { adminParamset_ = paramset; }),
                     "Settings::setParamsetForAdminKeyPair");
}

PrepareAdminTokenModel::~PrepareAdminTokenModel()
{
    // The wait belongs in the destructor body, while the members still exist: a worker reads
    // adminParamset_ and emits setProgressText through this object. A task started by
    // QtConcurrent::run cannot be cancelled, so destruction may last as long as the operation. A
    // watcher that was given no future returns at once.
    formatWatcher_.waitForFinished();
    importWatcher_.waitForFinished();
}

void PrepareAdminTokenModel::connectView(QObject *view)
{
    // The view is known just as a QObject, so its signals are found by their text at run time.
    // Renaming one on the page still compiles and shows up as an exception from the constructor.
    connectChecked(view, SIGNAL(startFormatAndRequestGen(Pkcs10RequestMap)), this,
                   SLOT(onFormatAndRequestCert(Pkcs10RequestMap)));
    connectChecked(view, SIGNAL(importCertificate(QString)), this, SLOT(onImportCertificate(QString)));
}

QString PrepareAdminTokenModel::requestFilePath()
{
    // Formatting writes to this path and the import reads the request back from it, so both have
    // to use this function. It follows the program's folder, not the working directory.
    return QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("ruvevInitCerRequest.pem");
}

SubjectMap PrepareAdminTokenModel::subjectEntries(const Pkcs10RequestMap &fields)
{
    SubjectMap subject;
    // For example, {CommonName: "Bank", Inn: "77"} becomes "commonName" -> "Bank" and "INN" ->
    // "77". An empty text is passed on as it is.
    for (const auto &[field, text] : fields)
        subject[pkcs10FieldName(field)] = text;
    return subject;
}

void PrepareAdminTokenModel::onFormatAndRequestCert(Pkcs10RequestMap requestFields)
{
    QString serial;
    try {
        // The serial is fixed here and handed to the worker, so a token plugged in later does not
        // change which one is formatted.
        serial = TokenMonitor::instance().singleToken()->serial();
    } catch (const TokenNotPresent &) {
        emit setFormatAndRequestGenResult(tr("Подключите токен"), false);
        return;
    } catch (const TooManyTokens &) {
        emit setFormatAndRequestGenResult(tr("Отключите все токены, кроме одного"), false);
        return;
    }
    // The letter is checked before the worker starts, since formatting would already have erased
    // the old key pair by the time key generation used it.
    if (!tokenconst::isValidParamset(adminParamset_.toStdString())) {
        emit setFormatAndRequestGenResult(tr("Не верно указан парамсет ключевой пары"), false);
        return;
    }
    // Serial and fields are captured by value because the worker outlives this call. The indicator
    // is shown by the watcher's started signal, so the early returns above have nothing to hide.
    formatWatcher_.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [this, serial, requestFields] {
        return formatAndRequestCert(serial, requestFields);
    }));
}

void PrepareAdminTokenModel::onFormatAndRequestGenFinished()
{
    emit showProgressIndicator(false);
    // formatAndRequestCert turns exceptions into results, so result() has none to rethrow.
    // Failures share one text on the page, including PrepareDatabaseError, where the request file
    // has already been written; the action log tells them apart.
    if (formatWatcher_.result() == PrepareOk)
        emit setFormatAndRequestGenResult(
            tr("<a href='#showRequestInExplorer' style='color:white'>Показать заявку в проводнике</a>"), true);
    else
        emit setFormatAndRequestGenResult(tr("Не удаётся выполнить форматирование токена и запросить сертификат"),
                                          false);
}

void PrepareAdminTokenModel::onImportCertificate(QString certFileName)
{
    // This spares a run that could not succeed, but does not replace the worker's own lookup: a
    // token removed afterwards is reported as PrepareAdminTokenMissing.
    if (!TokenMonitor::instance().hasAdminToken()) {
        emit setImportCertificateResult(tr("Не удаётся обнаружить токен Администратора"), false);
        return;
    }
    importWatcher_.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [this, certFileName] {
        return importCertificate(certFileName);
    }));
}

void PrepareAdminTokenModel::onImportCertificateFinished()
{
    emit showProgressIndicator(false);
    switch (importWatcher_.result()) {
    case PrepareOk:
        emit setImportCertificateResult(tr("Сертификат импортирован"), true);
        break;
    case PrepareKeyNotFound:
        emit setImportCertificateResult(tr("На устройстве не нашлось ключа, соответствующего сертификату"), false);
        break;
    case PrepareBadCertificateFile:
        emit setImportCertificateResult(
            tr("Файл не распознаётся. Возможно, выбранный вами файл повреждён или не содержит сертификат"), false);
        break;
    // This counts as success for the page: importSteps lets the exception through once the
    // database confirms that the import was recorded.
    case PrepareCertificateExists:
        emit setImportCertificateResult(tr("Выбранный сертификат уже находится на устройстве"), true);
        break;
    case PrepareNotCaCertificate:
        emit setImportCertificateResult(tr("Сертификат не содержит keyUsage \"keyCertSign, cRLSign\" или "
                                           "basicConstraints CA:TRUE.\nОбратитесь в свой УЦ"),
                                        false);
        break;
    case PrepareAdminTokenMissing:
        emit setImportCertificateResult(tr("Токен Администратора отключен"), false);
        break;
    case PrepareDatabaseError:
        emit setImportCertificateResult(tr("Ошибка подключения к базе данных. Перезапустите приложение"), false);
        break;
    // PrepareFailed arrives here, as would a result that belongs to formatting, such as
    // PrepareRequestFileError.
    default:
        emit setImportCertificateResult(tr("Не удаётся импортировать сертификат"), false);
        break;
    }
}

void PrepareAdminTokenModel::logStep(const QString &text)
{
    ActionLog::instance().append(text + QStringLiteral("..."));
    // This is emitted from a pool thread, so an automatic connection queues the text for a
    // receiver living in another thread.
    emit setProgressText(text);
}

// Serves the ends reached by a return. Ends reached by an exception go through reportGlobalFailure
// or unknownFailure instead, and then the end line is not logged.
PrepareAdminTokenResult PrepareAdminTokenModel::finishOperation(const char *endLine, PrepareAdminTokenResult result)
{
    ActionLog &log = ActionLog::instance();
    log.append(endLine);
    log.endOperation();
    return result;
}

void PrepareAdminTokenModel::reportGlobalFailure(const char *text)
{
    ActionLog &log = ActionLog::instance();
    // The text is decoded as UTF-8 because messages built with toStdString, such as the one for an
    // unreadable certificate, carry Cyrillic in that encoding.
    log.append(QStringLiteral("[Ошибка] ") + QString::fromUtf8(text));
    log.endOperation();
    writeGlobalLogSafely();
}

PrepareAdminTokenResult PrepareAdminTokenModel::unknownFailure()
{
    // There is no what() to quote here, so the action log gets the end marker without an error
    // line.
    reportHandlingFailure();
    ActionLog::instance().endOperation();
    return PrepareFailed;
}
