#pragma once
// Subject names of requests, built from attribute names and values.
#include "token/openssl_ptr.h"

#include <QString>

#include <map>
#include <string>

// Attribute name (short name, long name or dotted OID) -> value. The map's
// byte order of names is the order of the RDNs in the name.
using SubjectMap = std::map<std::string, QString>;

// The ASN.1 string type of values of the attribute: UTF8String for names and
// address parts, PrintableString for countryName and serialNumber, IA5String
// for emailAddress and unstructuredName, the listed type for the extra
// attributes of kOpensslObjectsExtension. Throws std::runtime_error
// "Can't find OID in kOpensslObjectsExtension" for any other attribute.
int subjectStringType(int nid);

// One RDN per entry, in the map's order. Throws OpenSslException
// "OBJ_txt2nid failed at <name>" for an attribute OpenSSL does not know,
// "X509_NAME_ENTRY_create_by_NID at <value>" and "X509_NAME_add_entry".
X509NamePtr makeX509Name(const SubjectMap &subject);
