// PKCS#10 requests as the administrator token reads them before it issues a
// certificate: the request, its subject as names and values, its public key
// (through the engine) with the signature check, the raw GOST key bytes, and
// the PEM written back, which reads as the same subject and key and is
// written again unchanged.
#include "token/engine_startup.h"
#include "token/openssl_io.h"
#include "token/openssl_values.h"
#include "token/request_builder.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    loadEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    X509NameMap subject;
    QByteArray pem;
    try {
        X509ReqPtr request = readRequest(bytes);
        subject = x509NameToMap(X509_REQ_get_subject_name(request.get()));
        if (EVP_PKEY *key = X509_REQ_get0_pubkey(request.get())) X509_REQ_verify(request.get(), key);
        pem = toPemRequest(request.get(), Encoding::Pem);
    } catch (const std::exception &) {
    }
    QByteArray key;
    try {
        key = requestPublicKey(bytes);
    } catch (const std::exception &) {
    }
    if (!pem.isEmpty()) {
        X509NameMap subjectAgain;
        QByteArray pemAgain, keyAgain;
        try {
            X509ReqPtr again = readRequest(pem);
            subjectAgain = x509NameToMap(X509_REQ_get_subject_name(again.get()));
            pemAgain = toPemRequest(again.get(), Encoding::Pem);
            if (!key.isEmpty()) keyAgain = requestPublicKey(pem);
        } catch (const std::exception &) {
        }
        if (subjectAgain != subject || pemAgain != pem || keyAgain != key) __builtin_trap();
    }
    ERR_clear_error();
    return 0;
}
