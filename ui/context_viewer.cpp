/*
 * Decodes DER bytes into a Windows certificate or CRL context, shows it in the system dialog and
 * frees it again. Both public functions share showContext() and supply the matching context type,
 * store constant and create/free pair.
 */
#include "ui/context_viewer.h"

#include "platform/certviewer/cert_ui.h"
#include "ui/widget_helpers.h"

namespace {

using namespace certui;

template <typename Context, typename Create, typename Free>
bool showContext(QWidget *owner, const QByteArray &der, DWORD type, Create create, Free release)
{
    Context context = create(X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()),
                             static_cast<DWORD>(der.size()));
    if (!context)
        return false;
    const BOOL shown = CryptUIDlgViewContext(type, context, nativeWindowHandle(owner), nullptr, 0, nullptr);
    // Read before release(), which may overwrite the thread's last error. A cancelled dialog
    // returns FALSE with ERROR_CANCELLED, and that still counts as shown.
    const DWORD error = GetLastError();
    release(context);
    return shown || error == ERROR_CANCELLED;
}

}  // namespace

bool showCertificateContext(QWidget *owner, const QByteArray &der)
{
    return showContext<PCCERT_CONTEXT>(owner, der, CERT_STORE_CERTIFICATE_CONTEXT, CertCreateCertificateContext,
                                       CertFreeCertificateContext);
}

bool showCrlContext(QWidget *owner, const QByteArray &der)
{
    return showContext<PCCRL_CONTEXT>(owner, der, CERT_STORE_CRL_CONTEXT, CertCreateCRLContext, CertFreeCRLContext);
}
