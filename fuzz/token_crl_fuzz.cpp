// CRL files as an initialisation takes them (PEM or DER): the record with
// its issuer and number, number comparison and the latest-per-issuer
// choice, the signature check against known certificates, the issuer chain
// a CRL object on a token records, and revocation checking of a known
// certificate with the fuzzed CRL. The CRL the program checks is the one it
// writes to tokens: the DER written for the bytes reads as the same CRL.
#include "fuzz/support/pki_fixtures.h"

#include "token/certificate_checks.h"
#include "token/crl_record.h"
#include "token/crl_selection.h"
#include "token/crl_token_chain.h"
#include "token/engine_startup.h"
#include "token/openssl_io.h"
#include "token/openssl_values.h"
#include "token/pem_der.h"

#include <openssl/err.h>

#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    loadEngine();
    fuzzsupport::pkiFixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const auto &pki = fuzzsupport::pkiFixtures();
    try {
        CrlRecord::fromFileData(bytes);
    } catch (const std::exception &) {
    }
    try {
        crlNumber(bytes);
        compareCrlNumbers(bytes, pki.crl);
    } catch (const std::exception &) {
    }
    try {
        latestCrlPerIssuer({bytes, pki.crl});
    } catch (const std::exception &) {
    }
    try {
        isCrlSignedByKnownCertificate(bytes, {pki.root, pki.ca});
    } catch (const std::exception &) {
    }
    try {
        crlIssuerChainDer(bytes, {pki.rootRecord}, {pki.caRecord});
    } catch (const std::exception &) {
    }
    try {
        verifyCertificateChain(pki.endEntity, {pki.root}, {pki.ca}, {bytes}, false);
    } catch (const std::exception &) {
    }
    QByteArray toToken;
    try {
        toToken = readCrlDer(bytes);
    } catch (const std::exception &) {
    }
    if (!toToken.isEmpty()) {
        // A throw here is a finding too: what a token gets must read.
        const std::vector<unsigned char> checked = toDer(readCrl(bytes).get(), i2d_X509_CRL);
        const std::vector<unsigned char> written = toDer(readCrl(toToken).get(), i2d_X509_CRL);
        if (written != checked) __builtin_trap();
    }
    ERR_clear_error();
    return 0;
}
