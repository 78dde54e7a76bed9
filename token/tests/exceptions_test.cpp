/*
 * Pins down the message texts, stored codes and type relations of the token exceptions. Exceptions
 * for failed calls build their text from a call name and, for some, a code, while the others pass
 * a finished message through unchanged. OpenSslException can also take its code from OpenSSL's
 * error queue, so the tests that use this form clear the queue first. The last test covers which
 * handlers catch which kinds of missing token.
 */
#include "token/exceptions.h"

#include <QString>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace {

// Asks OpenSSL for its own text, so the expected messages do not depend on the wording of the
// installed version.
std::string openSslText(unsigned long code)
{
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

TEST(Pkcs11Exception, TextIsUnpaddedLowerCaseHexAndCodeIsKept)
{
    struct Case {
        unsigned long rv;
        const char *call;
        const char *text;
    };
    // 0x1F shows the lower case and 0x0 the lack of padding. The last two values have bit 31 set,
    // which a conversion through a signed 32-bit type could spoil.
    const Case cases[] = {
        {0x82, "C_CreateObject", "C_CreateObject failed: 0x82"},
        {0x1F, "C_EX_SlotManage", "C_EX_SlotManage failed: 0x1f"},
        {0x0, "C_Login", "C_Login failed: 0x0"},
        {0xA0, "C_Login", "C_Login failed: 0xa0"},
        {0x80000000UL, "C_EX_Vendor", "C_EX_Vendor failed: 0x80000000"},
        {0xFFFFFFFFUL, "C_GetAttributeValue", "C_GetAttributeValue failed: 0xffffffff"},
    };
    for (const Case &c : cases) {
        const Pkcs11Exception e(c.rv, c.call);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.rv(), c.rv) << c.text;
        // An exception may be copied when it is thrown or caught by value, so a copy must keep
        // both text and code.
        const Pkcs11Exception copy(e);
        EXPECT_STREQ(copy.what(), c.text);
        EXPECT_EQ(copy.rv(), c.rv);
    }
}

TEST(CallExceptions, TextsFromNameAndCode)
{
    struct Case {
        // Returning by value slices the exception down to std::runtime_error, so the text has to
        // be held by that base class.
        std::function<std::runtime_error()> make;
        const char *text;
    };
    // Codes are decimal here, unlike in Pkcs11Exception: 0x80000001 becomes 2147483649 and not a
    // negative number. VlCryptException accepts negative codes, and its one-argument form takes
    // the finished message.
    const Case cases[] = {
        {[] { return OpenSslException(0, "ENGINE_init"); }, "ENGINE_init failed: 0"},
        {[] { return OpenSslException(0x80000001UL, "X509_sign"); }, "X509_sign failed: 2147483649"},
        {[] { return EngineException("vl_eng_p11_session_wrap"); }, "vl_eng_p11_session_wrap failed"},
        {[] { return VlCryptException(11, "vl_crypt_ec_verify"); }, "vl_crypt_ec_verify failed: 11"},
        {[] { return VlCryptException(-5, "x"); }, "x failed: -5"},
        {[] { return VlCryptException("Wrong data: 12 failed: 3"); }, "Wrong data: 12 failed: 3"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.make().what(), c.text);
}

TEST(OpenSslException, TakesTheOldestQueuedErrorAndLeavesTheRest)
{
    // The queue belongs to the thread and outlasts a single test, so leftovers have to go first.
    ERR_clear_error();
    // A real failure first, then a second one behind it.
    BIO *garbage = BIO_new_mem_buf("not a certificate", -1);
    ASSERT_NE(garbage, nullptr);
    EXPECT_EQ(PEM_read_bio_X509(garbage, nullptr, nullptr, nullptr), nullptr);
    BIO_free(garbage);
    ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);

    // Peeking removes nothing, so the exception built below still finds both entries.
    const unsigned long oldest = ERR_peek_error();
    const unsigned long newest = ERR_peek_last_error();
    ASSERT_NE(oldest, 0u);
    // With equal codes the test could not tell which end of the queue was read.
    ASSERT_NE(oldest, newest);
    const std::string expected = "PEM_read_bio_X509 failed: " + openSslText(oldest);
    ASSERT_NE(ERR_reason_error_string(oldest), nullptr);

    const OpenSslException e("PEM_read_bio_X509");
    EXPECT_EQ(e.what(), expected);
    EXPECT_NE(expected.find(ERR_reason_error_string(oldest)), std::string::npos) << expected;
    // Only the oldest entry was taken.
    EXPECT_EQ(ERR_get_error(), newest);
    // ERR_get_error returns 0 for an empty queue, so exactly one entry had been left.
    EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(OpenSslException, EmptyQueueGivesOpenSslsTextForCodeZero)
{
    // An empty queue must still give a complete message, built from code 0.
    ERR_clear_error();
    const OpenSslException e("X509_REQ_sign");
    EXPECT_EQ(e.what(), "X509_REQ_sign failed: " + openSslText(0));
}

TEST(MessageExceptions, WhatIsTheMessageUnchanged)
{
    const std::string serial = "0123456789";
    struct Case {
        std::function<void()> raise;
        // A type_info cannot be copied, so the case holds a reference. The object that typeid
        // yields lives until the program ends.
        const std::type_info &type;
        std::string text;
    };
    const Case cases[] = {
        {[] { throw BadAdminTokenException("Не найден сертификат Ruvuzu Viredevezaziz, или их больше одного"); },
         typeid(BadAdminTokenException), "Не найден сертификат Ruvuzu Viredevezaziz, или их больше одного"},
        {[] { throw CertificateExistsException("Сертификат уже существует"); }, typeid(CertificateExistsException),
         "Сертификат уже существует"},
        {[] { throw KeyNotFoundException("Не удается найти ключевую пару для сертификата Администратора"); },
         typeid(KeyNotFoundException), "Не удается найти ключевую пару для сертификата Администратора"},
        {[] { throw TokenNotPresent("Не подключено ни одного токена"); }, typeid(TokenNotPresent),
         "Не подключено ни одного токена"},
        {[] { throw AdminTokenNotPresent("Отсутствует токен администратора"); }, typeid(AdminTokenNotPresent),
         "Отсутствует токен администратора"},
        {[&] {
             // The serial is filled in through QString and the result turned back into UTF-8, so
             // the Cyrillic text must survive the round trip byte for byte.
             throw UserTokenNotPresent(
                 QString("Отсутствует токен пользователя: %1").arg(QString::fromStdString(serial)).toUtf8().toStdString());
         },
         typeid(UserTokenNotPresent), "Отсутствует токен пользователя: 0123456789"},
        {[] { throw TooManyTokens("Подключено более одного токена"); }, typeid(TooManyTokens),
         "Подключено более одного токена"},
        {[] { throw FirmwareCorruptedException("Неизвестая версия формата: 2"); }, typeid(FirmwareCorruptedException),
         "Неизвестая версия формата: 2"},
    };
    for (const Case &c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown for " << c.text;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), c.text);
            // typeid on a reference to a polymorphic class gives the type of the thrown object, so
            // a base or derived class thrown instead would fail here.
            EXPECT_EQ(typeid(e), c.type) << c.text;
        }
    }
}

TEST(MessageExceptions, TokenNotPresentCatchesBothKindsButNotTooManyTokens)
{
    // Handlers are tried in order, so the one for TokenNotPresent must stand before the one for
    // its base std::runtime_error, which would otherwise take every case.
    auto caughtAsTokenNotPresent = [](const std::function<void()> &raise) {
        try {
            raise();
        } catch (const TokenNotPresent &) {
            return true;
        } catch (const std::runtime_error &) {
            return false;
        }
        // Reached when raise() returns without throwing.
        return false;
    };
    EXPECT_TRUE(caughtAsTokenNotPresent([] { throw AdminTokenNotPresent("a"); }));
    EXPECT_TRUE(caughtAsTokenNotPresent([] { throw UserTokenNotPresent("u"); }));
    EXPECT_TRUE(caughtAsTokenNotPresent([] { throw TokenNotPresent("t"); }));
    EXPECT_FALSE(caughtAsTokenNotPresent([] { throw TooManyTokens("m"); }));

    // The two kinds are told apart where a workflow needs to.
    EXPECT_THROW(
        {
            try {
                // The inner handler must not match, so that the exception reaches EXPECT_THROW. If
                // the user kind were also an admin kind, it would be swallowed here and the test
                // would fail.
                throw UserTokenNotPresent("u");
            } catch (const AdminTokenNotPresent &) {
            }
        },
        UserTokenNotPresent);
}

}  // namespace
