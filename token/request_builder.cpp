/*
 * Builds unsigned certificate requests and certificates, and extracts the public key from a
 * request. Both builders fill in names and key first and extensions last, because OpenSSL may
 * compute an extension from what the object already holds. Setters copy or take their own
 * reference to what they are given, so locals free themselves on return or on an exception; the
 * extension stack is the exception and takes over what is pushed.
 */
#include "token/request_builder.h"

#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"
#include "token/openssl_values.h"

#include <openssl/x509v3.h>

namespace {

// Lets OpenSSL build the extension from its configuration-file syntax. No configuration is passed,
// so a value cannot refer to a named section; the context supplies the certificates or request
// that values such as "hash" are computed from.
X509ExtensionPtr extensionFromConfig(X509V3_CTX *context, int nid, const char *value)
{
    X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
    if (!extension)
        throw OpenSslException("X509V3_EXT_conf_nid");
    return extension;
}

// For extensions given as ready DER: the bytes go unchanged into the OCTET STRING that holds an
// extension's value. The 0 marks it non-critical. The object identifier is copied too and stays
// the caller's.
X509ExtensionPtr rawExtension(ASN1_OBJECT *object, const std::vector<unsigned char> &der)
{
    Asn1OctetStringPtr value(ASN1_OCTET_STRING_new());
    if (!value)
        throw OpenSslException("ASN1_OCTET_STRING_new");
    if (ASN1_OCTET_STRING_set(value.get(), der.data(), static_cast<int>(der.size())) != 1)
        throw OpenSslException("ASN1_OCTET_STRING_set");
    // The extension takes a copy of the value.
    X509ExtensionPtr extension(X509_EXTENSION_create_by_OBJ(nullptr, object, 0, value.get()));
    if (!extension)
        throw OpenSslException("X509_EXTENSION_create_by_OBJ");
    return extension;
}

void push(STACK_OF(X509_EXTENSION) *list, X509ExtensionPtr extension)
{
    // Ownership moves only after the push succeeds; until then the smart pointer frees the
    // extension if this throws.
    if (sk_X509_EXTENSION_push(list, extension.get()) <= 0)
        throw OpenSslException("sk_X509_EXTENSION_push");
    extension.release();  // now the list's
}

}  // namespace

// An empty subject map leaves the request with an empty subject name. The caller keeps its
// publicKey and the identifiers in rawExtensions, and still has to sign the result.
X509ReqPtr makeRequest(const SubjectMap &subject, EVP_PKEY *publicKey, const ExtensionsByNid &extensions,
                       const RawExtensions &rawExtensions)
{
    startWithCleanOpenSslErrors();
    X509ReqPtr request(X509_REQ_new());
    if (!request)
        throw OpenSslException("X509_REQ_new");
    if (!subject.empty()) {
        X509NamePtr name = makeX509Name(subject);
        if (X509_REQ_set_subject_name(request.get(), name.get()) != 1)
            throw OpenSslException("X509_REQ_set_subject_name");
    }
    // Has to precede the extensions: a subject key identifier given as "hash" is computed from the
    // key in the request.
    if (X509_REQ_set_pubkey(request.get(), publicKey) != 1)
        throw OpenSslException("X509_REQ_set_pubkey");

    X509ExtensionStackPtr list(sk_X509_EXTENSION_new_null());
    if (!list)
        throw OpenSslException("sk_X509_EXTENSION_new_null");
    for (const auto &[nid, value] : extensions) {
        X509V3_CTX context{};
        X509V3_set_ctx(&context, nullptr, nullptr, request.get(), nullptr, 0);
        push(list.get(), extensionFromConfig(&context, nid, value));
    }
    for (const auto &[object, der] : rawExtensions)
        push(list.get(), rawExtension(object, der));
    // Encodes the whole list into one request attribute, so the list can be freed afterwards.
    if (X509_REQ_add_extensions(request.get(), list.get()) != 1)
        throw OpenSslException("X509_REQ_add_extensions");
    return request;
}

// Subject, public key and extensions come from the request, the issuer name from the issuer
// certificate's subject, and the serial, validity and further extensions from the caller. The
// result is unsigned.
X509Ptr makeCertificateFromRequest(const QByteArray &request, const QByteArray &issuerCertificate,
                                   const std::vector<unsigned char> &serial, const std::string &notBefore,
                                   const std::string &notAfter, const ExtensionsByNid &extensions)
{
    startWithCleanOpenSslErrors();
    X509Ptr certificate(X509_new());
    if (!certificate)
        throw OpenSslException("X509_new");
    // Versions count from zero, so 2 means X.509 v3, the version that permits extensions.
    if (X509_set_version(certificate.get(), 2) != 1)
        throw OpenSslException("X509_set_version");

    BignumPtr serialNumber(BN_new());
    if (!serialNumber)
        throw OpenSslException("BN_new");
    // The bytes are read as an unsigned big-endian number: 01 00 is 256, and a single 80 is 128,
    // not a negative value.
    if (!BN_bin2bn(serial.data(), static_cast<int>(serial.size()), serialNumber.get()))
        throw OpenSslException("BN_bin2bn");
    Asn1IntegerPtr serialInteger(BN_to_ASN1_INTEGER(serialNumber.get(), nullptr));
    if (!serialInteger)
        throw OpenSslException("BN_to_ASN1_INTEGER");
    if (X509_set_serialNumber(certificate.get(), serialInteger.get()) != 1)
        throw OpenSslException("X509_set_serialNumber");

    X509Ptr issuer = readCertificate(issuerCertificate);
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get())) != 1)
        throw OpenSslException("X509_set_issuer_name");
    // Writes into the certificate's own time field. The string may have a two- or four-digit year;
    // 20300101000000Z is stored as the UTCTime 300101000000Z, as certificates require up to 2049.
    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate.get()), notBefore.c_str()) != 1)
        throw OpenSslException("ASN1_TIME_set_string_X509");
    if (ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate.get()), notAfter.c_str()) != 1)
        throw OpenSslException("ASN1_TIME_set_string_X509");

    X509ReqPtr source = readRequest(request);
    if (X509_set_subject_name(certificate.get(), X509_REQ_get_subject_name(source.get())) != 1)
        throw OpenSslException("X509_set_subject_name");
    EvpPkeyPtr key(X509_REQ_get_pubkey(source.get()));
    if (!key)
        throw OpenSslException("X509_REQ_get_pubkey");
    if (X509_set_pubkey(certificate.get(), key.get()) != 1)
        throw OpenSslException("X509_set_pubkey error");

    X509ExtensionStackPtr requested(X509_REQ_get_extensions(source.get()));
    // A request without extensions may give a null list; its count is then -1 and the loop does
    // not run.
    for (int i = 0; i < sk_X509_EXTENSION_num(requested.get()); ++i) {
        X509_EXTENSION *extension = sk_X509_EXTENSION_value(requested.get(), i);
        if (!extension)
            throw OpenSslException("sk_X509_EXTENSION_value");
        // A dropped extension would silently change what the certificate allows.
        if (X509_add_ext(certificate.get(), extension, -1) != 1)
            throw OpenSslException("X509_add_ext");
    }
    for (const auto &[nid, value] : extensions) {
        X509V3_CTX context{};
        // The issuer is needed for an authority key identifier and the certificate's key for a
        // subject key identifier, so both must be in place by now. issuer and source have to stay
        // alive until this loop ends.
        X509V3_set_ctx(&context, issuer.get(), certificate.get(), source.get(), nullptr, 0);
        X509ExtensionPtr extension = extensionFromConfig(&context, nid, value);
        if (X509_add_ext(certificate.get(), extension.get(), -1) != 1)
            throw OpenSslException("X509_add_ext");
    }
    return certificate;
}

// Returns the bare key bytes, without the OCTET STRING header that wraps them inside the request's
// bit string.
QByteArray requestPublicKey(const QByteArray &request)
{
    X509ReqPtr object = readRequest(request);
    X509_PUBKEY *publicKey = X509_REQ_get_X509_PUBKEY(object.get());
    if (!publicKey)
        throw OpenSslException("X509_REQ_get_X509_PUBKEY");
    // key will point into object, so gostPublicKeyBytes has to copy the bytes before object is
    // freed on return.
    const unsigned char *key = nullptr;
    int length = 0;
    if (X509_PUBKEY_get0_param(nullptr, &key, &length, nullptr, publicKey) != 1)
        throw OpenSslException("X509_PUBKEY_get0_param");
    return gostPublicKeyBytes(key, static_cast<size_t>(length));
}
