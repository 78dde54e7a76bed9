/*
 * Parses CMS messages, CRLs, names, times and key bytes with OpenSSL and hands back Qt values or
 * owned copies, so results stay valid after the parsed object is freed. The CRL functions go
 * through readCrl, and both number readers share one extension lookup: crlNumber narrows the value
 * for display, while compareCrlNumbers works on the full integers from crlNumberInteger. Failures
 * surface as exceptions, except that an oversized number in crlNumber becomes -1.
 */
#include "token/openssl_values.h"

#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"
#include "token/pem_der.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

const char kUnparsableTime[] = "Не удается распарсить дату-время сертификата";
const char kNoExpirationTime[] = "99991231235959Z";

// Returns a new object that the caller must free, or null when the CRL has no number; both callers
// put it straight into an Asn1IntegerPtr.
ASN1_INTEGER *crlNumberExtension(X509_CRL *crl)
{
    return static_cast<ASN1_INTEGER *>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr));
}

}  // namespace

// Reads the message through a Base64 filter chained in front of a memory BIO, so the text is
// decoded as d2i_CMS_bio pulls bytes from it.
QByteArray readCmsContent(const QByteArray &cms)
{
    startWithCleanOpenSslErrors();
    if (getEncoding(cms) == Encoding::Der)
        return {};
    BioPtr source = memoryBio(cms);
    BIO *base64 = BIO_new(BIO_f_base64());
    if (!base64)
        throw OpenSslException("BIO_new");
    // From here the chain owns both BIOs: the filter in front, the source behind.
    BioPtr chain(BIO_push(base64, source.get()));
    if (!chain) {
        // The chain was not formed, so the filter has no owner yet and is freed by hand; source
        // still frees the memory BIO.
        BIO_free(base64);
        throw OpenSslException("BIO_push");
    }
    // Without this the memory BIO would be freed twice, since chain's BIO_free_all already reaches
    // it.
    source.release();

    CmsPtr message(d2i_CMS_bio(chain.get(), nullptr));
    if (!message)
        throw OpenSslException("d2i_CMS_bio");
    // This points into message, so the bytes are copied out before message goes away. A detached
    // signature leaves the inner pointer null.
    ASN1_OCTET_STRING **content = CMS_get0_content(message.get());
    if (!content || !*content || !(*content)->data)
        throw OpenSslException("CMS_get0_content");
    return toByteArray((*content)->data, (*content)->length);
}

X509NamePtr crlIssuerName(const QByteArray &crl)
{
    X509CrlPtr object = readCrl(crl);
    X509_NAME *issuer = X509_CRL_get_issuer(object.get());
    if (!issuer)
        throw OpenSslException("X509_CRL_get_issuer");
    // The issuer belongs to the CRL object, which is freed on return, hence the duplicate.
    X509NamePtr copy(X509_NAME_dup(issuer));
    if (!copy)
        throw OpenSslException("X509_NAME_dup");
    return copy;
}

long crlNumber(const QByteArray &crl)
{
    X509CrlPtr object = readCrl(crl);
    Asn1IntegerPtr number(crlNumberExtension(object.get()));
    if (!number)
        return 0;
    // The value is kept to 32 bits whatever the platform's long: larger
    // numbers read as OpenSSL's error value -1.
    std::int64_t value = 0;
    // 2147483647 is still returned as it is; 2147483648 gives -1.
    if (ASN1_INTEGER_get_int64(&value, number.get()) != 1
        || value < std::numeric_limits<std::int32_t>::min()
        || value > std::numeric_limits<std::int32_t>::max()) {
        // A number too big even for 64 bits leaves an error in the queue; it is handled here and
        // must not show up in a later exception.
        ERR_clear_error();
        return -1;
    }
    return static_cast<long>(value);
}

Asn1IntegerPtr crlNumberInteger(const QByteArray &crl)
{
    X509CrlPtr object = readCrl(crl);
    Asn1IntegerPtr number(crlNumberExtension(object.get()));
    if (number)
        return number;
    // An explicit zero spares compareCrlNumbers a null case: a CRL without the extension equals
    // one numbered 0 and sorts below one numbered 1.
    Asn1IntegerPtr zero(ASN1_INTEGER_new());
    if (!zero || ASN1_INTEGER_set(zero.get(), 0) != 1)
        throw OpenSslException("ASN1_INTEGER_set");
    return zero;
}

int compareCrlNumbers(const QByteArray &a, const QByteArray &b)
{
    const Asn1IntegerPtr numberA = crlNumberInteger(a);
    const Asn1IntegerPtr numberB = crlNumberInteger(b);
    return ASN1_INTEGER_cmp(numberA.get(), numberB.get());
}

X509NameMap x509NameToMap(const X509_NAME *name)
{
    startWithCleanOpenSslErrors();
    X509NameMap map;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        const char *longName = OBJ_nid2ln(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
        if (!longName || !*longName)
            throw OpenSslException("OBJ_obj2nid");

        // A fresh BIO for each entry, or the values would run together.
        BioPtr bio = newMemoryBio();
        // The call returns the number of characters written, so 0 is a valid empty value and only
        // a negative result is a failure.
        if (ASN1_STRING_print_ex(bio.get(), X509_NAME_ENTRY_get_data(entry), ASN1_STRFLGS_UTF8_CONVERT) < 0)
            throw OpenSslException("ASN1_STRING_print_ex");
        map[QString::fromLatin1(longName)] = QString::fromUtf8(memoryBioContent(bio.get()));
    }
    return map;
}

QDateTime asn1TimeToDateTime(const ASN1_TIME *time)
{
    startWithCleanOpenSslErrors();
    // Brings both ASN.1 time forms to a four-digit year: the UTCTime 240131120000Z becomes
    // 20240131120000Z.
    Asn1GeneralizedTimePtr generalized(ASN1_TIME_to_generalizedtime(time, nullptr));
    if (!generalized)
        throw OpenSslException("ASN1_TIME_to_generalizedtime");
    const QByteArray text = toByteArray(ASN1_STRING_get0_data(generalized.get()),
                                        ASN1_STRING_length(generalized.get()));
    if (text == kNoExpirationTime)
        throw std::runtime_error(kUnparsableTime);
    // Fields are read one by one rather than through a local-time parse, which
    // would shift or reject times inside a summer-time change.
    const QString digits = QString::fromLatin1(text);
    // 8 date digits, 6 time digits and the Z make 15; fractions of a second or a numeric offset
    // are refused.
    if (digits.size() != 15 || !digits.endsWith(QLatin1Char('Z')))
        throw std::runtime_error(kUnparsableTime);
    const QDate date = QDate::fromString(digits.left(8), QStringLiteral("yyyyMMdd"));
    const QTime clock = QTime::fromString(digits.mid(8, 6), QStringLiteral("HHmmss"));
    const QDateTime result(date, clock, Qt::UTC);
    // Catches texts of the right length with impossible fields, such as 30 February or hour 25.
    if (!date.isValid() || !clock.isValid() || !result.isValid())
        throw std::runtime_error(kUnparsableTime);
    return result;
}

QString toColonHex(const unsigned char *data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    // Must come before the reserve: with length 0, length * 3 - 1 would wrap around to a huge
    // unsigned value.
    if (length == 0)
        return text;
    // Two digits per byte and a colon between bytes: 2 bytes need 5 characters, as in "0a:ff".
    text.reserve(static_cast<int>(length * 3 - 1));
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += QLatin1Char(':');
        text += QLatin1Char(digits[data[i] >> 4]);
        text += QLatin1Char(digits[data[i] & 0x0f]);
    }
    return text;
}

QString toColonHex(const QByteArray &bytes)
{
    return toColonHex(reinterpret_cast<const unsigned char *>(bytes.constData()),
                      static_cast<size_t>(bytes.size()));
}

// Accepts 04 40 followed by 64 bytes (length 66, 0x40 = 64) and returns those 64. The length < 2
// test comes first, so neither the header reads nor length - 2 can go out of range. The top-bit
// test matters: 04 81 80 plus 128 bytes is 131 long, and 0x81 = 129 = 131 - 2 would pass the
// comparison with a length byte left in the key.
QByteArray gostPublicKeyBytes(const unsigned char *data, size_t length)
{
    constexpr unsigned char kOctetStringTag = 0x04;
    constexpr unsigned char kLongFormLengthBit = 0x80;
    // A length byte with the top bit set announces a long-form length, so it
    // can never be the content length itself.
    if (length < 2 || data[0] != kOctetStringTag || (data[1] & kLongFormLengthBit)
        || data[1] != length - 2)
        throw OpenSslException("X509_get0_pubkey_bitstr");
    return toByteArray(data + 2, static_cast<int>(length - 2));
}
