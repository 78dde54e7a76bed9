#pragma once
// The subject of the administrator token's certificate request as the
// request form fills it: one text per field the operator filled in.
#include <QMetaType>
#include <QString>

#include <map>
#include <string>

// The values are fixed: stored maps and the form's fields rely on them.
enum Pkcs10RequestField : int {
    CommonName = 0,
    OrganizationName = 1,
    Surname = 2,
    GivenName = 3,
    EmailAddress = 4,
    Snils = 5,
    Inn = 6,
    Ogrn = 7,
    Ogrnip = 8,
    UnstructuredName = 9,
    OrganizationalUnitName = 10,
    Title = 11,
    CountryName = 12,
    StateOrProvinceName = 13,
    LocalityName = 14,
    StreetAddress = 15,
};

using Pkcs10RequestMap = std::map<Pkcs10RequestField, QString>;

// The OpenSSL object name of the field ("commonName", "SNILS", ...). Any
// value outside the enumeration throws std::logic_error "unreachable code".
std::string pkcs10FieldName(Pkcs10RequestField field);

Q_DECLARE_METATYPE(Pkcs10RequestField)
Q_DECLARE_METATYPE(Pkcs10RequestMap)
