/*
 * Encodes raw extension values and creates the object identifiers that name them. The functions
 * that call OpenSSL first clear its error queue, so an OpenSslException reports the failure of its
 * own call. Results come back as owned values or owning pointers.
 */
#include "token/extension_values.h"

#include "token/exceptions.h"
#include "token/openssl_support.h"
#include "token/pem_der.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

std::vector<unsigned char> extendedKeyUsageDer(const std::vector<std::string> &oids)
{
    startWithCleanOpenSslErrors();
    ExtendedKeyUsagePtr usage(EXTENDED_KEY_USAGE_new());
    if (!usage)
        throw OpenSslException("EXTENDED_KEY_USAGE_new");
    for (const std::string &oid : oids) {
        Asn1ObjectPtr object = objectFromText(oid);
        // The push returns the new element count, or 0 or less on failure. Ownership is released
        // only after success, so a failed push still frees the object.
        if (sk_ASN1_OBJECT_push(usage.get(), object.get()) <= 0)
            throw OpenSslException("sk_ASN1_OBJECT_push");
        object.release();  // now the sequence's
    }
    return toDer(usage.get(), i2d_EXTENDED_KEY_USAGE);
}

std::vector<unsigned char> utf8StringDer(const std::string &oid, const std::string &value)
{
    startWithCleanOpenSslErrors();
    // An OID unknown to OpenSSL gives NID_undef; the string is then made under the library's
    // general rules instead of an attribute's own type and size limits.
    const int nid = OBJ_txt2nid(oid.c_str());
    Asn1StringPtr string(ASN1_STRING_set_by_NID(nullptr,
                                                 reinterpret_cast<const unsigned char *>(value.data()),
                                                 static_cast<int>(value.size()), MBSTRING_UTF8, nid));
    if (!string)
        throw OpenSslException("ASN1_STRING_set_by_NID");
    // The UTF8String encoder writes tag 0x0C whatever type the string got.
    return toDer(string.get(), i2d_ASN1_UTF8STRING);
}

std::string generalizedTimeString(const QDateTime &time)
{
    // No time zone conversion takes place: a local 14:00 would come out as 140000Z.
    return time.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + 'Z';
}

Asn1ObjectPtr objectFromText(const std::string &oid)
{
    startWithCleanOpenSslErrors();
    // The 1 allows dotted numbers only, so a name such as "commonName" is refused.
    Asn1ObjectPtr object(OBJ_txt2obj(oid.c_str(), 1));
    if (!object)
        throw OpenSslException("OBJ_txt2obj");
    return object;
}

Asn1ObjectPtr objectFromNid(int nid)
{
    startWithCleanOpenSslErrors();
    // For a built-in NID this is OpenSSL's own static object, which ASN1_OBJECT_free leaves alone.
    Asn1ObjectPtr object(OBJ_nid2obj(nid));
    if (!object)
        throw OpenSslException("OBJ_nid2obj");
    return object;
}
