// The request form's fields as subject entries of the administrator token's
// request.
#include "token/openssl_io.h"
#include "token/subject_name.h"
#include "workflows/pkcs10_request.h"
#include "workflows/prepare_admin_token_model.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The expected name for each form field, written out apart from the code under test. It also
// drives everyField and gives the expected size of the subject, so a new field needs a row here
// and a place in the expected order further down.
const std::vector<std::pair<Pkcs10RequestField, std::string>> kNames = {
    {CommonName, "commonName"},
    {OrganizationName, "organizationName"},
    {Surname, "surname"},
    {GivenName, "givenName"},
    {EmailAddress, "emailAddress"},
    {Snils, "SNILS"},
    {Inn, "INN"},
    {Ogrn, "OGRN"},
    {Ogrnip, "OGRNIP"},
    {UnstructuredName, "unstructuredName"},
    {OrganizationalUnitName, "organizationalUnitName"},
    {Title, "title"},
    {CountryName, "countryName"},
    {StateOrProvinceName, "stateOrProvinceName"},
    {LocalityName, "localityName"},
    {StreetAddress, "streetAddress"},
};

Pkcs10RequestMap everyField()
{
    Pkcs10RequestMap fields;
    // Each field first gets a text containing its own name, so a value that lands under the wrong
    // name can be noticed. The fields with a form of their own, such as the two-letter country
    // code, are overwritten below.
    for (const auto &[field, name] : kNames)
        fields[field] = QString::fromStdString("value of " + name);
    fields[CountryName] = "RU";
    fields[EmailAddress] = "admin@bank.test";
    fields[Snils] = "11223344595";
    // Starts with zeros on purpose: the value must stay text all the way, since a number would
    // lose them.
    fields[Inn] = "007707083893";
    fields[Ogrn] = "1027700132195";
    fields[Ogrnip] = "304500116000157";
    return fields;
}

TEST(Pkcs10Request, EveryFieldHasItsOpensslName)
{
    for (const auto &[field, name] : kNames)
        EXPECT_EQ(pkcs10FieldName(field), name) << "field " << field;
}

TEST(Pkcs10Request, AValueOutsideTheSixteenFieldsIsRefused)
{
    // -1 and 16 lie just outside the range on either side, and 1000 lies far from it.
    for (int value : {-1, 16, 1000}) {
        try {
            pkcs10FieldName(static_cast<Pkcs10RequestField>(value));
            ADD_FAILURE() << "no exception for " << value;
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "unreachable code");
        }
    }
    // Sixteen good fields do not make up for one bad one: the whole conversion throws, and the
    // unknown field is not dropped silently.
    Pkcs10RequestMap fields = everyField();
    fields[static_cast<Pkcs10RequestField>(16)] = "x";
    EXPECT_THROW(PrepareAdminTokenModel::subjectEntries(fields), std::logic_error);
}

// The entries name attributes OpenSSL knows, with the string types the
// subject builder has for them, and the subject lists them in the byte
// order of their names: upper-case names first.
TEST(Pkcs10Request, SubjectEntriesMakeASubjectInTheByteOrderOfTheNames)
{
    const SubjectMap subject = PrepareAdminTokenModel::subjectEntries(everyField());
    // The subject is keyed by name, so two fields sharing a name would make it smaller than the
    // table.
    ASSERT_EQ(subject.size(), kNames.size());
    EXPECT_EQ(subject.at("INN"), "007707083893");
    EXPECT_EQ(subject.at("commonName"), "value of commonName");

    const X509NamePtr name = makeX509Name(subject);
    std::vector<std::string> order;
    // The entry and its object still belong to the name, so nothing is freed here. An attribute
    // OpenSSL did not know would read as undefined and break the comparison.
    for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i)
        order.push_back(OBJ_nid2ln(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name.get(), i)))));
    // Byte order also decides between names with a common beginning: organizationName comes before
    // organizationalUnitName because after "organization" the capital N sorts before the small a,
    // and OGRN comes before the longer OGRNIP.
    const std::vector<std::string> expected = {
        "INN",          "OGRN",        "OGRNIP",     "SNILS",
        "commonName",   "countryName", "emailAddress", "givenName",
        "localityName", "organizationName", "organizationalUnitName", "stateOrProvinceName",
        "streetAddress", "surname",     "title",      "unstructuredName"};
    EXPECT_EQ(order, expected);
}

}  // namespace
