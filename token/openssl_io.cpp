/*
 * Reads certificates, requests and CRLs from PEM or DER and writes certificates and requests back.
 * The readers share readObject, which detects the encoding and picks the matching OpenSSL
 * function. Requests and CRL bytes bound for storage also pass through derReadingBackAsItself,
 * which encodes, reads and encodes again, and throws when the two encodings differ.
 */
#include "token/openssl_io.h"

#include "token/exceptions.h"
#include "token/openssl_support.h"

#include <openssl/pem.h>

namespace {

// The caller supplies both OpenSSL readers and their names; the name of the one that failed goes
// into the exception. There is no second attempt: data taken for PEM that does not parse is not
// tried as DER.
template <typename Ptr, typename PemRead, typename DerRead>
Ptr readObject(const QByteArray &data, PemRead pemRead, const char *pemName, DerRead derRead,
               const char *derName)
{
    // OpenSslException reports the oldest queued error, so leftovers from earlier calls must go
    // first.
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

// The DER of `object`, provided it reads back as itself: OpenSSL writes some
// malformed objects in a form it cannot read (an empty constructed element
// of tag 0 comes out as an end-of-contents pair), and what would be stored,
// certified or written to a token would then not be what was read.
template <typename Object, typename ReadBack, typename Write>
QByteArray derReadingBackAsItself(Object *object, ReadBack readBack, Write write, const char *writeName)
{
    const QByteArray der = toByteArray(toDer(object, write));
    // The object returned by readBack is a temporary that lives to the end of this expression,
    // long enough for toDer to use its pointer. A readBack that fails throws its own exception
    // before the comparison.
    if (toByteArray(toDer(readBack(der).get(), write)) != der)
        throw OpenSslException(0, writeName);
    return der;
}

// The plain read without the round-trip check. readRequest passes it as readBack; passing
// readRequest itself would recurse without end.
X509ReqPtr readRequestAsWritten(const QByteArray &data)
{
    return readObject<X509ReqPtr>(data, PEM_read_bio_X509_REQ, "PEM_read_bio_X509_REQ", d2i_X509_REQ_bio,
                                  "d2i_X509_REQ_bio");
}

}  // namespace

X509Ptr readCertificate(const QByteArray &data)
{
    return readObject<X509Ptr>(data, PEM_read_bio_X509, "PEM_read_bio_X509", d2i_X509_bio,
                               "d2i_X509_bio");
}

X509ReqPtr readRequest(const QByteArray &data)
{
    X509ReqPtr request = readRequestAsWritten(data);
    // Only the check matters here, so the DER it returns is dropped.
    derReadingBackAsItself(request.get(), readRequestAsWritten, i2d_X509_REQ, "i2d_X509_REQ");
    return request;
}

X509CrlPtr readCrl(const QByteArray &data)
{
    return readObject<X509CrlPtr>(data, PEM_read_bio_X509_CRL, "PEM_read_bio_X509_CRL",
                                  d2i_X509_CRL_bio, "d2i_X509_CRL_bio");
}

QByteArray readCrlDer(const QByteArray &data)
{
    // Reading back uses readCrl, which does no round trip of its own. The returned DER is the
    // exact encoding that was checked.
    return derReadingBackAsItself(readCrl(data).get(), readCrl, i2d_X509_CRL, "i2d_X509_CRL");
}

QByteArray toPemCertificate(X509 *certificate, Encoding format)
{
    startWithCleanOpenSslErrors();
    switch (format) {
    case Encoding::Pem: {
        BioPtr bio = newMemoryBio();
        if (PEM_write_bio_X509(bio.get(), certificate) != 1)
            throw OpenSslException("PEM_write_bio_X509");
        // The content is copied out before bio goes out of scope and frees its buffer.
        return memoryBioContent(bio.get());
    }
    case Encoding::Der: {
        return toByteArray(toDer(certificate, i2d_X509));
    }
    }
    // Reached only for a value that is neither enumerator.
    return {};
}

QByteArray toPemRequest(X509_REQ *request, Encoding format)
{
    startWithCleanOpenSslErrors();
    // Only PEM is produced; another format gives an empty array and no exception, so callers must
    // not take an empty result for a request.
    if (format != Encoding::Pem)
        return {};
    BioPtr bio = newMemoryBio();
    if (PEM_write_bio_X509_REQ(bio.get(), request) != 1)
        throw OpenSslException("PEM_write_bio_X509_REQ");
    return memoryBioContent(bio.get());
}
