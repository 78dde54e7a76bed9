// CMS messages as the workstation meets them (the signed business-system
// list, PEM or bare Base64, and DER from tokens): the encapsulated content
// reader and the PEM and DER conversions, also of a DER message turned into
// PEM as the callers do: that PEM holds the same message, and its content
// is the content OpenSSL finds in the DER.
#include "token/engine_startup.h"
#include "token/openssl_values.h"
#include "token/pem_der.h"

#include "token/openssl_ptr.h"

#include <openssl/cms.h>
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
    if (!bytes.isEmpty() && getEncoding(bytes) == Encoding::Der) {
        const unsigned char *p = data;
        CmsPtr message(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size)));
        ASN1_OCTET_STRING **content = message ? CMS_get0_content(message.get()) : nullptr;
        if (content && *content && (*content)->data) {
            const QByteArray expected(reinterpret_cast<const char *>((*content)->data), (*content)->length);
            const QByteArray pem = cmsToPem(bytes);
            QByteArray read;
            try {
                read = readCmsContent(pem);
            } catch (const std::exception &) {
            }
            if (read != expected || cmsToDer(pem) != bytes) __builtin_trap();
        }
    }
    ERR_clear_error();
    return 0;
}
