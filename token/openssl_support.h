#pragma once
// Small pieces shared by the PKI helpers: a clean error queue, memory BIOs
// and byte conversions.
#include "token/openssl_ptr.h"

#include <QByteArray>

#include <vector>

// Clears this thread's OpenSSL error queue. Every helper starts with it, so
// that an OpenSslException reports the error of the call that just failed and
// not one an earlier, handled call left behind.
void startWithCleanOpenSslErrors();

// A read-only memory BIO over the bytes, which must outlive it
// (OpenSslException "BIO_new_mem_buf").
BioPtr memoryBio(const QByteArray &data);
// An empty, writable memory BIO (OpenSslException "BIO_new").
BioPtr newMemoryBio();
// The bytes written into a memory BIO (OpenSslException "BIO_get_mem_ptr").
QByteArray memoryBioContent(BIO *bio);

QByteArray toByteArray(const std::vector<unsigned char> &bytes);
QByteArray toByteArray(const unsigned char *data, int length);
