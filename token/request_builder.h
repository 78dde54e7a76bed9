#pragma once
// Unsigned PKCS#10 requests and unsigned certificates built from requests.
// Signing is left to the callers, which hold the token keys.
#include "token/openssl_ptr.h"
#include "token/subject_name.h"

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

// Extension NID -> OpenSSL configuration value ("critical, CA:TRUE",
// "hash", "keyid", ...), applied in ascending NID order.
using ExtensionsByNid = std::map<int, const char *>;
// Extension object -> DER of its value; each becomes a non-critical extension.
using RawExtensions = std::map<ASN1_OBJECT *, std::vector<unsigned char>>;

// A request with the subject (when the map is not empty), the public key and
// an extension request holding the NID extensions, then the raw ones. The key
// is set before any extension is computed, so a subject key identifier
// "hash" is that of this key.
X509ReqPtr makeRequest(const SubjectMap &subject, EVP_PKEY *publicKey, const ExtensionsByNid &extensions,
                       const RawExtensions &rawExtensions);

// A version-3 certificate for the request: the serial (big-endian bytes),
// the issuer certificate's subject as issuer, notBefore and notAfter from
// their texts (yyyyMMddHHmmssZ), the request's subject and key, every
// extension of the request in its order, then the NID extensions computed
// with the issuer certificate, the new certificate and the request.
X509Ptr makeCertificateFromRequest(const QByteArray &request, const QByteArray &issuerCertificate,
                                   const std::vector<unsigned char> &serial, const std::string &notBefore,
                                   const std::string &notAfter, const ExtensionsByNid &extensions);

// The raw GOST public key of a request (the OCTET STRING content inside its
// subject public key).
QByteArray requestPublicKey(const QByteArray &request);
