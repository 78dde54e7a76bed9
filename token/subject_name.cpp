/*
 * Turns a map of attribute names and text values into an OpenSSL X509_NAME. makeX509Name resolves
 * each name to a NID, asks subjectStringType which ASN.1 string type that NID calls for, and
 * appends one entry per attribute. The first failure throws, and the partly filled name is then
 * freed by its smart pointer.
 */
#include "token/subject_name.h"

#include "token/exceptions.h"
#include "token/openssl_support.h"
#include "token/token_constants.h"

#include <openssl/objects.h>

#include <cstring>
#include <stdexcept>

int subjectStringType(int nid)
{
    switch (nid) {
    case NID_commonName:
    case NID_localityName:
    case NID_stateOrProvinceName:
    case NID_organizationName:
    case NID_organizationalUnitName:
    case NID_givenName:
    case NID_surname:
    case NID_title:
    case NID_streetAddress:
        return V_ASN1_UTF8STRING;
    case NID_countryName:
    case NID_serialNumber:
        return V_ASN1_PRINTABLESTRING;
    case NID_pkcs9_emailAddress:
    case NID_pkcs9_unstructuredName:
        return V_ASN1_IA5STRING;
    default:
        break;
    }
    // OBJ_nid2ln returns null for an unregistered NID, hence the check before strcmp. The long
    // name is compared with the table's shortName, so an extra attribute is found only if its
    // object has that same text as its long name.
    const char *longName = OBJ_nid2ln(nid);
    for (const tokenconst::ExtraObject &extra : tokenconst::kOpensslObjectsExtension) {
        if (longName && std::strcmp(longName, extra.shortName) == 0)
            return extra.stringType;
    }
    throw std::runtime_error("Can't find OID in kOpensslObjectsExtension");
}

X509NamePtr makeX509Name(const SubjectMap &subject)
{
    startWithCleanOpenSslErrors();
    X509NamePtr name(X509_NAME_new());
    if (!name)
        throw OpenSslException("X509_NAME_new");
    for (const auto &[attribute, value] : subject) {
        const int nid = OBJ_txt2nid(attribute.c_str());
        if (nid == NID_undef)
            throw OpenSslException("OBJ_txt2nid failed at " + attribute);
        // The length passed on is the UTF-8 byte count, not the character count: two Cyrillic
        // letters make 4 bytes.
        const QByteArray bytes = value.toUtf8();
        const int type = subjectStringType(nid);
        X509NameEntryPtr entry(X509_NAME_ENTRY_create_by_NID(
            nullptr, nid, type, reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size()));
        if (!entry)
            throw OpenSslException("X509_NAME_ENTRY_create_by_NID at " + bytes.toStdString());
        // Appended as a new RDN; the name keeps its own copy of the entry.
        if (X509_NAME_add_entry(name.get(), entry.get(), -1, 0) != 1)
            throw OpenSslException("X509_NAME_add_entry");
    }
    return name;
}
