#include "platform/certviewer/context_text.h"

#include <openssl/bio.h>

#include <memory>

namespace certui {

namespace {

// The openssl command's default name format ("CN = a, O = b") with
// non-ASCII text left as UTF-8 instead of escaped.
constexpr unsigned long kNameFlags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;

template <typename Print>
QString printed(Print print)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || print(bio.get()) <= 0)
        return QString();
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, static_cast<int>(length));
}

}  // namespace

QString certificateText(X509 *certificate)
{
    return printed([certificate](BIO *bio) { return X509_print_ex(bio, certificate, kNameFlags, 0); });
}

QString crlText(X509_CRL *crl)
{
    return printed([crl](BIO *bio) { return X509_CRL_print_ex(bio, crl, kNameFlags); });
}

}  // namespace certui
