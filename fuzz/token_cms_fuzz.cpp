// CMS messages as the workstation meets them (the signed business-system
// list, PEM or bare Base64, and DER from tokens): the encapsulated content
// reader and the PEM and DER conversions, also of a DER message turned into
// PEM as the callers do.
#include "token/engine_startup.h"
#include "token/openssl_values.h"
#include "token/pem_der.h"

#include <openssl/err.h>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    loadEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    try {
        readCmsContent(bytes);
    } catch (const std::exception &) {
    }
    try {
        readCmsContent(cmsToPem(bytes));
    } catch (const std::exception &) {
    }
    cmsToDer(bytes);
    ERR_clear_error();
    return 0;
}
