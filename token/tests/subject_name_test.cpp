/*
 * Checks how a map of attribute names and values becomes an X509_NAME: the order of the entries,
 * the ASN.1 string type chosen for each attribute, and the errors for names that cannot be used.
 * The built name is read back either entry by entry through OpenSSL, as a list of plain records
 * that can be compared, or through the map conversion that turns it into text again.
 */
#include "token/subject_name.h"

#include "token/exceptions.h"
#include "token/openssl_values.h"
#include "token/tests/expect_failure.h"

#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using pkitest::expectFailure;

struct Rdn {
    int nid;
    int type;
    std::string value;
    bool operator==(const Rdn &o) const { return nid == o.nid && type == o.type && value == o.value; }
};

// Google Test prints values with this operator when a comparison fails; without it the report
// would show raw bytes.
std::ostream &operator<<(std::ostream &out, const Rdn &rdn)
{
    return out << OBJ_nid2sn(rdn.nid) << '/' << rdn.type << '/' << rdn.value;
}

// Each entry with its RDN set number, so that one entry per RDN shows.
std::vector<Rdn> rdnsOf(const X509_NAME *name)
{
    std::vector<Rdn> rdns;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        // OpenSSL gives entries of one multi-valued RDN the same set number. Numbers that follow
        // the index, 0, 1, 2, thus prove that no two entries share an RDN.
        EXPECT_EQ(X509_NAME_ENTRY_set(entry), i);
        const ASN1_STRING *data = X509_NAME_ENTRY_get_data(entry);
        // The length comes from the ASN.1 string and counts bytes, not characters: the three
        // Cyrillic letters in the test below take 6 bytes in UTF-8.
        rdns.push_back({OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), ASN1_STRING_type(data),
                        std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(data)),
                                    static_cast<size_t>(ASN1_STRING_length(data)))});
    }
    return rdns;
}

TEST(MakeX509Name, OrderIsTheByteOrderOfTheNames)
{
    // Upper-case letters sort first: CN, countryName, serialNumber.
    const SubjectMap subject = {{"serialNumber", "0042"}, {"CN", QStringLiteral("Имя")}, {"countryName", "RU"}};
    X509NamePtr name = makeX509Name(subject);
    const std::vector<Rdn> expected = {
        {NID_commonName, V_ASN1_UTF8STRING, QStringLiteral("Имя").toUtf8().toStdString()},
        {NID_countryName, V_ASN1_PRINTABLESTRING, "RU"},
        {NID_serialNumber, V_ASN1_PRINTABLESTRING, "0042"},
    };
    EXPECT_EQ(rdnsOf(name.get()), expected);
    EXPECT_EQ(X509_NAME_entry_count(makeX509Name({}).get()), 0);
}

TEST(MakeX509Name, StringTypeOfEveryKnownAttribute)
{
    struct Case {
        const char *attribute;
        int type;
    };
    const Case cases[] = {
        {"commonName", V_ASN1_UTF8STRING},       {"L", V_ASN1_UTF8STRING},
        {"ST", V_ASN1_UTF8STRING},               {"O", V_ASN1_UTF8STRING},
        {"OU", V_ASN1_UTF8STRING},               {"GN", V_ASN1_UTF8STRING},
        {"SN", V_ASN1_UTF8STRING},               {"title", V_ASN1_UTF8STRING},
        {"street", V_ASN1_UTF8STRING},           {"C", V_ASN1_PRINTABLESTRING},
        {"2.5.4.5", V_ASN1_PRINTABLESTRING},     {"emailAddress", V_ASN1_IA5STRING},
        {"unstructuredName", V_ASN1_IA5STRING},  {"INN", V_ASN1_NUMERICSTRING},
        {"OGRN", V_ASN1_NUMERICSTRING},          {"OGRNIP", V_ASN1_NUMERICSTRING},
        {"SNILS", V_ASN1_NUMERICSTRING},         {"1.2.643.3.131.1.1", V_ASN1_NUMERICSTRING},
    };
    for (const Case &c : cases) {
        // Two digits are legal in all four string types of the table, so the type found depends on
        // the attribute alone and not on the value.
        X509NamePtr name = makeX509Name({{c.attribute, "12"}});
        // Stops here on a wrong count, because the next line reads entry 0.
        ASSERT_EQ(X509_NAME_entry_count(name.get()), 1) << c.attribute;
        EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name.get(), 0))), c.type)
            << c.attribute;
    }
}

TEST(MakeX509Name, ValuesReadBackThroughTheNameMap)
{
    X509NamePtr name = makeX509Name({{"CN", QStringLiteral("Первичное подключение TLS")}, {"INN", "007707083893"}});
    // The keys that come back are OpenSSL's names, not the ones passed in: "CN" goes in and
    // "commonName" comes out.
    const X509NameMap map = x509NameToMap(name.get());
    EXPECT_EQ(map.at("commonName"), QStringLiteral("Первичное подключение TLS"));
    EXPECT_EQ(map.at("INN"), QStringLiteral("007707083893"));
}

TEST(MakeX509Name, UnknownAttributes)
{
    // An identifier in dotted form fails in the same way as an unknown word, and the message ends
    // with the name that was asked for.
    expectFailure([] { makeX509Name({{"1.2.3.4.5.6.7.8.9", "x"}}); }, "OBJ_txt2nid failed at 1.2.3.4.5.6.7.8.9");
    expectFailure([] { makeX509Name({{"noSuchAttribute", "x"}}); }, "OBJ_txt2nid failed at noSuchAttribute");
    // Known to OpenSSL, but no string type is defined for it here.
    expectFailure([] { makeX509Name({{"description", "x"}}); }, "Can't find OID in kOpensslObjectsExtension");
}

}  // namespace
