#pragma once
// DER values of raw extensions, object identifiers and certificate time
// texts used when requests and certificates are composed.
#include "token/openssl_ptr.h"

#include <QDateTime>

#include <string>
#include <vector>

// DER of an ExtendedKeyUsage SEQUENCE of the dotted OIDs in order.
// OpenSslException "EXTENDED_KEY_USAGE_new" / "OBJ_txt2obj" (an OID that is
// not a dotted number); std::runtime_error "toDer failed".
std::vector<unsigned char> extendedKeyUsageDer(const std::vector<std::string> &oids);

// DER UTF8String (tag 0x0C) of the value, made as the string for the OID's
// attribute from UTF-8 input. OpenSslException "ASN1_STRING_set_by_NID";
// std::runtime_error "toDer failed".
std::vector<unsigned char> utf8StringDer(const std::string &oid, const std::string &value);

// "yyyyMMddHHmmssZ" of the date-time's own fields; pass a UTC value.
std::string generalizedTimeString(const QDateTime &time);

// OpenSslException "OBJ_txt2obj" (dotted numbers only) / "OBJ_nid2obj".
Asn1ObjectPtr objectFromText(const std::string &oid);
Asn1ObjectPtr objectFromNid(int nid);
