#pragma once
// The certificate calls the workstation makes to show a certificate or a CRL
// in the system's dialog. Names, constants and result codes keep their
// Windows values, so the calling code reads as it would there: create a
// context from DER bytes, show it with CryptUIDlgViewContext, free it, and
// read GetLastError after a failure.
//
// Here the dialog is a Qt dialog with OpenSSL's text of the certificate or
// CRL (as `openssl x509 -text` / `openssl crl -text` print it) and an OK
// button: OK returns nonzero; closing it otherwise returns 0 with
// ERROR_CANCELLED. Must be called in the GUI thread of a QApplication.
#include <cstdint>

namespace certui {

using BOOL = int;
using BYTE = unsigned char;
using DWORD = std::uint32_t;
using HWND = std::uintptr_t;  // a native window id (QWidget::winId), 0 for none

inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// CryptUIDlgViewContext context types.
inline constexpr DWORD CERT_STORE_CERTIFICATE_CONTEXT = 1;
inline constexpr DWORD CERT_STORE_CRL_CONTEXT = 2;

// Error codes.
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;

struct CERT_CONTEXT;
struct CRL_CONTEXT;
using PCCERT_CONTEXT = const CERT_CONTEXT *;
using PCCRL_CONTEXT = const CRL_CONTEXT *;

// Null with CRYPT_E_ASN1_BADTAG when the bytes are no DER certificate (or
// CRL), with ERROR_INVALID_PARAMETER for another encoding type.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE *encoded, DWORD length);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);
PCCRL_CONTEXT CertCreateCRLContext(DWORD encodingType, const BYTE *encoded, DWORD length);
BOOL CertFreeCRLContext(PCCRL_CONTEXT context);

// Shows the context modally over the owner window (none when 0). 0 with
// ERROR_INVALID_PARAMETER for an unknown type or a null context,
// ERROR_INVALID_WINDOW_HANDLE for an owner that is no window of this
// program, ERROR_CANCELLED when the dialog was closed without OK. `title`
// (may be null) replaces the default title; flags are ignored.
BOOL CryptUIDlgViewContext(DWORD contextType, const void *context, HWND owner, const wchar_t *title,
                           DWORD flags, void *reserved);

// The calling thread's error code of the last failed call.
DWORD GetLastError();

// For tests: the next call of the named function ("CertCreateCertificateContext",
// "CertCreateCRLContext" or "CryptUIDlgViewContext") fails with the code.
void failNextCall(const char *function, DWORD error);

}  // namespace certui
