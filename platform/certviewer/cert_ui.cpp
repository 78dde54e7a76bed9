/*
 * Provides a few Windows certificate calls on top of OpenSSL and Qt. The create calls share one
 * template that parses DER into a heap context, which the caller owns until the matching free
 * call; the dialog call renders such a context as text and shows it modally. Failures store their
 * code per thread and success does not clear it, so it means something only right after a failure.
 * Injected failures sit in one map shared by all threads and are taken before the arguments are
 * checked.
 */
#include "platform/certviewer/cert_ui.h"

#include "platform/certviewer/context_dialog.h"
#include "platform/certviewer/context_text.h"

#include <openssl/x509.h>

#include <QApplication>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace certui {

struct CERT_CONTEXT {
    std::unique_ptr<X509, decltype(&X509_free)> object{nullptr, &X509_free};
};

struct CRL_CONTEXT {
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> object{nullptr, &X509_CRL_free};
};

namespace {

thread_local DWORD lastError = 0;

std::mutex injectedMutex;
std::map<std::string, DWORD> injected;

// True (with the last error set) when a test asked this call to fail.
bool injectedFailure(const char *function)
{
    std::lock_guard<std::mutex> lock(injectedMutex);
    const auto found = injected.find(function);
    if (found == injected.end())
        return false;
    lastError = found->second;
    // Erasing the entry limits the failure to one call.
    injected.erase(found);
    return true;
}

// A context holding the one DER object of the bytes.
template <typename Context, typename D2i>
const Context *createContext(const char *function, DWORD encodingType, const BYTE *encoded, DWORD length, D2i d2i)
{
    if (injectedFailure(function))
        return nullptr;
    // The encoding is tested as a bit: 0x00010001, both encodings together, passes, while
    // PKCS_7_ASN_ENCODING alone does not.
    if ((encodingType & X509_ASN_ENCODING) == 0 || !encoded) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // d2i advances the pointer it is given. The copy keeps `encoded` for the end check: a 500-byte
    // object in 501 bytes leaves cursor at encoded + 500, which is refused.
    const unsigned char *cursor = encoded;
    auto context = std::make_unique<Context>();
    context->object.reset(d2i(nullptr, &cursor, static_cast<long>(length)));
    // Trailing bytes mean the input was not one DER object.
    if (!context->object || cursor != encoded + length) {
        lastError = CRYPT_E_ASN1_BADTAG;
        return nullptr;
    }
    // Ownership passes to the caller here; on the earlier returns the unique_ptr frees the
    // context.
    return context.release();
}

}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE *encoded, DWORD length)
{
    return createContext<CERT_CONTEXT>("CertCreateCertificateContext", encodingType, encoded, length, d2i_X509);
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    // Deleting null does nothing, so a null context also returns 1.
    delete context;
    return 1;
}

PCCRL_CONTEXT CertCreateCRLContext(DWORD encodingType, const BYTE *encoded, DWORD length)
{
    return createContext<CRL_CONTEXT>("CertCreateCRLContext", encodingType, encoded, length, d2i_X509_CRL);
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT context)
{
    delete context;
    return 1;
}

BOOL CryptUIDlgViewContext(DWORD contextType, const void *context, HWND owner, const wchar_t *title,
                           DWORD /*flags*/, void * /*reserved*/)
{
    if (injectedFailure("CryptUIDlgViewContext"))
        return 0;
    // The cast gives null without an application object and also for a plain QCoreApplication,
    // under which no widget may be created.
    if (!context || !qobject_cast<QApplication *>(QCoreApplication::instance())) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    QString text;
    QString defaultTitle;
    // The type alone decides how the untyped pointer is cast, so it must match the call that
    // created the context.
    if (contextType == CERT_STORE_CERTIFICATE_CONTEXT) {
        text = certificateText(static_cast<PCCERT_CONTEXT>(context)->object.get());
        defaultTitle = QApplication::translate("certui", "Сертификат");
    } else if (contextType == CERT_STORE_CRL_CONTEXT) {
        text = crlText(static_cast<PCCRL_CONTEXT>(context)->object.get());
        defaultTitle = QApplication::translate("certui", "Список отзыва сертификатов");
    } else {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    QWidget *parent = nullptr;
    if (owner != 0) {
        parent = QWidget::find(static_cast<WId>(owner));
        if (!parent) {
            lastError = ERROR_INVALID_WINDOW_HANDLE;
            return 0;
        }
    }
    ContextDialog dialog(title ? QString::fromWCharArray(title) : defaultTitle, text, parent);
    // exec() blocks in its own event loop until the dialog is closed.
    if (dialog.exec() != QDialog::Accepted) {
        lastError = ERROR_CANCELLED;
        return 0;
    }
    return 1;
}

DWORD GetLastError()
{
    return lastError;
}

void failNextCall(const char *function, DWORD error)
{
    std::lock_guard<std::mutex> lock(injectedMutex);
    // One failure is kept per function name; a second request before the call replaces the first.
    injected[function] = error;
}

}  // namespace certui
