// Certificate files as the workstation reads them (PEM or DER, from files,
// the database and tokens): the record with its fields and thumbprint, the
// CA and root checks, the PEM and DER conversions, and a chain check of the
// fuzzed certificate against a known root, CA and CRL. A record the
// program makes identifies the certificate it writes to tokens: the DER
// taken from the record's PEM has the record's thumbprint.
#include "fuzz/support/pki_fixtures.h"

#include "token/certificate.h"
#include "token/certificate_checks.h"
#include "token/certificate_fields.h"
#include "token/engine_startup.h"
#include "token/pem_der.h"

#include <openssl/err.h>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    loadEngine();
    fuzzsupport::pkiFixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const auto &pki = fuzzsupport::pkiFixtures();
    Certificate record;
    try {
        record = Certificate::fromFileData(bytes);
    } catch (const std::exception &) {
    }
    if (!record.thumbprint.isEmpty()) {
        QString written;
        try {
            written = certificateThumbprint(certificateToDer(record.rawData.toUtf8()));
        } catch (const std::exception &) {
        }
        if (written != record.thumbprint) __builtin_trap();
    }
    try {
        isCaCertificate(bytes);
        isRootCertificate(bytes);
        isCertificateTimeValid(bytes);
    } catch (const std::exception &) {
    }
    try {
        verifyCertificateChain(bytes, {pki.root}, {pki.ca}, {pki.crl}, false);
    } catch (const std::exception &) {
    }
    certificateToPem(bytes);
    certificateToDer(bytes);
    ERR_clear_error();
    return 0;
}
