/*
 * Wraps the OpenSSL calls for memory BIOs and the error queue, turning a failed call into an
 * exception that carries its name. Writers use newMemoryBio, print into it and collect the text
 * with memoryBioContent.
 */
#include "token/openssl_support.h"

#include "token/exceptions.h"

#include <openssl/err.h>

void startWithCleanOpenSslErrors()
{
    ERR_clear_error();
}

BioPtr memoryBio(const QByteArray &data)
{
    BioPtr bio(BIO_new_mem_buf(data.constData(), data.size()));
    if (!bio)
        throw OpenSslException("BIO_new_mem_buf");
    return bio;
}

BioPtr newMemoryBio()
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        throw OpenSslException("BIO_new");
    return bio;
}

QByteArray memoryBioContent(BIO *bio)
{
    // The buffer still belongs to the BIO; the returned array is a copy and outlives it.
    BUF_MEM *buffer = nullptr;
    if (BIO_get_mem_ptr(bio, &buffer) <= 0 || !buffer)
        throw OpenSslException("BIO_get_mem_ptr");
    return QByteArray(buffer->data, static_cast<int>(buffer->length));
}

QByteArray toByteArray(const std::vector<unsigned char> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray toByteArray(const unsigned char *data, int length)
{
    return QByteArray(reinterpret_cast<const char *>(data), length);
}
