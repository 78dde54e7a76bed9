/*
 * Builds CRL records that each own a separate issuer name. fromFileData parses the bytes and
 * passes the name to the owning constructor, while both copy operations go through duplicate.
 */
#include "token/crl_record.h"

#include "token/openssl_values.h"

#include <utility>

namespace {

X509NamePtr duplicate(const X509NamePtr &name)
{
    return X509NamePtr(name ? X509_NAME_dup(name.get()) : nullptr);
}

}  // namespace

CrlRecord::CrlRecord(QByteArray fileData, X509_NAME *issuer, int crlNumber)
    : fileData(std::move(fileData)), crlNumber(crlNumber), issuer(issuer)
{
}

CrlRecord CrlRecord::fromFileData(const QByteArray &fileData)
{
    X509NamePtr issuer = crlIssuerName(fileData);
    const int number = static_cast<int>(::crlNumber(fileData));
    // release() gives up ownership because the constructor takes it; with get() the name would be
    // freed twice.
    return CrlRecord(fileData, issuer.release(), number);
}

CrlRecord::CrlRecord(const CrlRecord &other)
    : fileData(other.fileData), crlNumber(other.crlNumber), issuer(duplicate(other.issuer))
{
}

CrlRecord &CrlRecord::operator=(const CrlRecord &other)
{
    if (this != &other) {
        X509NamePtr copy = duplicate(other.issuer);
        fileData = other.fileData;
        crlNumber = other.crlNumber;
        issuer = std::move(copy);
    }
    return *this;
}
