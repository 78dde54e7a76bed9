/*
 * Translates a request form field into the object name that PrepareAdminTokenModel::subjectEntries
 * uses as its key in the certificate subject.
 */
#include "workflows/pkcs10_request.h"

#include <stdexcept>

std::string pkcs10FieldName(Pkcs10RequestField field)
{
    switch (field) {
    case CommonName:
        return "commonName";
    case OrganizationName:
        return "organizationName";
    case Surname:
        return "surname";
    case GivenName:
        return "givenName";
    case EmailAddress:
        return "emailAddress";
    case Snils:
        return "SNILS";
    case Inn:
        return "INN";
    case Ogrn:
        return "OGRN";
    case Ogrnip:
        return "OGRNIP";
    case UnstructuredName:
        return "unstructuredName";
    case OrganizationalUnitName:
        return "organizationalUnitName";
    case Title:
        return "title";
    case CountryName:
        return "countryName";
    case StateOrProvinceName:
        return "stateOrProvinceName";
    case LocalityName:
        return "localityName";
    case StreetAddress:
        return "streetAddress";
    }
    // Without a default case, a compiler that checks enum switches can point out a newly added
    // field. A value cast from outside the enumeration, such as 16, ends up here.
    throw std::logic_error("unreachable code");
}
