#pragma once
// Reading certificates, requests and CRLs from PEM or DER bytes into OpenSSL
// objects, and writing certificates and requests back.
#include "token/openssl_ptr.h"
#include "token/pem_der.h"

#include <QByteArray>

// Each throws std::runtime_error "getEncoding failed: no data" for empty
// input and OpenSslException named after the failing OpenSSL call
// (PEM_read_bio_X509, d2i_X509_bio, PEM_read_bio_X509_REQ, d2i_X509_REQ_bio,
// PEM_read_bio_X509_CRL, d2i_X509_CRL_bio, BIO_new_mem_buf).
X509Ptr readCertificate(const QByteArray &data);
// A request whose DER does not read back as itself fails (d2i_X509_REQ_bio
// or i2d_X509_REQ).
X509ReqPtr readRequest(const QByteArray &data);
X509CrlPtr readCrl(const QByteArray &data);
// The DER of the CRL as readCrl reads it. What a token gets must be the CRL
// that was checked: converting the text alone can decode PEM bodies with
// stray bytes differently from OpenSSL, and DER may carry trailing bytes.
// A CRL whose DER does not read back as itself fails (d2i_X509_CRL_bio or
// i2d_X509_CRL).
QByteArray readCrlDer(const QByteArray &data);

// PEM (armoured "CERTIFICATE") or DER bytes of a certificate; an encoding
// outside the enumeration gives an empty array.
QByteArray toPemCertificate(X509 *certificate, Encoding format);
// PEM bytes ("CERTIFICATE REQUEST") of a request for Encoding::Pem; empty
// for any other encoding.
QByteArray toPemRequest(X509_REQ *request, Encoding format);
