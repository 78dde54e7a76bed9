#include "token/openssl_io.h"

#include "token/exceptions.h"
#include "token/openssl_support.h"

#include <openssl/pem.h>

namespace {

template <typename Ptr, typename PemRead, typename DerRead>
Ptr readObject(const QByteArray &data, PemRead pemRead, const char *pemName, DerRead derRead,
               const char *derName)
{
    startWithCleanOpenSslErrors();
    const Encoding encoding = getEncoding(data);
    BioPtr bio = memoryBio(data);
    if (encoding == Encoding::Pem) {
        Ptr object(pemRead(bio.get(), nullptr, nullptr, nullptr));
        if (!object)
            throw OpenSslException(pemName);
        return object;
    }
    Ptr object(derRead(bio.get(), nullptr));
    if (!object)
        throw OpenSslException(derName);
    return object;
}

}  // namespace

X509Ptr readCertificate(const QByteArray &data)
{
    return readObject<X509Ptr>(data, PEM_read_bio_X509, "PEM_read_bio_X509", d2i_X509_bio,
                               "d2i_X509_bio");
}

X509ReqPtr readRequest(const QByteArray &data)
{
    X509ReqPtr request = readObject<X509ReqPtr>(data, PEM_read_bio_X509_REQ, "PEM_read_bio_X509_REQ",
                                                d2i_X509_REQ_bio, "d2i_X509_REQ_bio");
    // OpenSSL writes some malformed requests in a form it cannot read back
    // (an empty constructed element of tag 0 comes out as an end-of-contents
    // pair): the request stored or certified would not be the one read.
    const QByteArray der = toByteArray(toDer(request.get(), i2d_X509_REQ));
    X509ReqPtr again = readObject<X509ReqPtr>(der, PEM_read_bio_X509_REQ, "PEM_read_bio_X509_REQ",
                                              d2i_X509_REQ_bio, "d2i_X509_REQ_bio");
    if (toByteArray(toDer(again.get(), i2d_X509_REQ)) != der)
        throw OpenSslException(0, "i2d_X509_REQ");
    return request;
}

X509CrlPtr readCrl(const QByteArray &data)
{
    return readObject<X509CrlPtr>(data, PEM_read_bio_X509_CRL, "PEM_read_bio_X509_CRL",
                                  d2i_X509_CRL_bio, "d2i_X509_CRL_bio");
}

QByteArray readCrlDer(const QByteArray &data)
{
    X509CrlPtr crl = readCrl(data);
    const QByteArray der = toByteArray(toDer(crl.get(), i2d_X509_CRL));
    // OpenSSL writes some malformed CRLs in a form it cannot read back (an
    // empty constructed element of tag 0 comes out as an end-of-contents
    // pair): such DER on a token would be a CRL nobody can read.
    if (toByteArray(toDer(readCrl(der).get(), i2d_X509_CRL)) != der)
        throw OpenSslException(0, "i2d_X509_CRL");
    return der;
}

QByteArray toPemCertificate(X509 *certificate, Encoding format)
{
    startWithCleanOpenSslErrors();
    switch (format) {
    case Encoding::Pem: {
        BioPtr bio = newMemoryBio();
        if (PEM_write_bio_X509(bio.get(), certificate) != 1)
            throw OpenSslException("PEM_write_bio_X509");
        return memoryBioContent(bio.get());
    }
    case Encoding::Der: {
        return toByteArray(toDer(certificate, i2d_X509));
    }
    }
    return {};
}

QByteArray toPemRequest(X509_REQ *request, Encoding format)
{
    startWithCleanOpenSslErrors();
    if (format != Encoding::Pem)
        return {};
    BioPtr bio = newMemoryBio();
    if (PEM_write_bio_X509_REQ(bio.get(), request) != 1)
        throw OpenSslException("PEM_write_bio_X509_REQ");
    return memoryBioContent(bio.get());
}
