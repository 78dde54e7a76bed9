/*
 * Checks the certificate calls against fixture files and a real dialog. CryptUIDlgViewContext
 * blocks until its dialog closes, so show() first hands a ModalDriver the step that reads the
 * dialog and presses a key, and then makes the call. The values are copied into a Shown, which the
 * tests examine after the dialog is gone. Failures that occur before a dialog opens are tested by
 * direct calls, with GetLastError read right after each.
 */
#include "platform/certviewer/cert_ui.h"
#include "testing/gui/modal_driver.h"
#include "ui/tests/table_fixtures.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

using namespace certui;
using uitest::tableFixture;

namespace {

// The caller frees the result. Null is passed on unchecked, since some tests expect it.
PCCERT_CONTEXT certificateContext(const QByteArray &der)
{
    return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()),
                                        static_cast<DWORD>(der.size()));
}

PCCRL_CONTEXT crlContext(const QByteArray &der)
{
    return CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()),
                                static_cast<DWORD>(der.size()));
}

// Opens the context's dialog, reads it and closes it with OK (or Escape).
struct Shown {
    BOOL result;
    // Meaningful only when result is 0, because a successful call leaves the previous code in
    // place.
    DWORD error;
    QString title;
    QString text;
    QWidget *parent;
};

Shown show(DWORD type, const void *context, bool pressOk, HWND owner = 0)
{
    // Value-initialised, so the fields stay empty or null if the step never runs.
    Shown shown{};
    // The driver has to be prepared before the blocking call, as nothing after that call runs
    // while the dialog is open.
    guitest::ModalDriver driver;
    driver.step(
        "the context dialog", [](QWidget *widget) { return widget->objectName() == "contextDialog"; },
        [](QWidget *) { return true; },
        [&shown, pressOk](QWidget *widget) {
            // The dialog is a local object of CryptUIDlgViewContext, so everything needed from it
            // is copied while it is still open.
            shown.title = widget->windowTitle();
            shown.parent = widget->parentWidget();
            // Found by the object name that ContextDialog gives its text view; renaming it there
            // breaks this lookup.
            auto *text = widget->findChild<QPlainTextEdit *>("contextText");
            if (!text)
                return QString("no text");
            shown.text = text->toPlainText();
            // Return activates the OK button and accepts the dialog; Escape rejects it, which the
            // call reports as ERROR_CANCELLED.
            if (pressOk)
                QTest::keyClick(widget, Qt::Key_Return);
            else
                QTest::keyClick(widget, Qt::Key_Escape);
            return QString();
        });
    shown.result = CryptUIDlgViewContext(type, context, owner, nullptr, 0, nullptr);
    // Read before waitDone, so that no later call can replace the code.
    shown.error = GetLastError();
    EXPECT_TRUE(driver.waitDone()) << driver.report();
    return shown;
}

TEST(CertUi, ShowsOpenSslsText)
{
    PCCERT_CONTEXT certificate = certificateContext(tableFixture("ca.der"));
    PCCRL_CONTEXT crl = crlContext(tableFixture("ca_crl_1.der"));
    ASSERT_NE(certificate, nullptr);
    ASSERT_NE(crl, nullptr);
    struct Case {
        DWORD type;
        const void *context;
        const char *title;
        const char *text;  // the fixture with openssl's text
    };
    for (const Case &c : {Case{CERT_STORE_CERTIFICATE_CONTEXT, certificate, "Сертификат", "ca.text"},
                          Case{CERT_STORE_CRL_CONTEXT, crl, "Список отзыва сертификатов", "ca_crl_1.text"}}) {
        const Shown shown = show(c.type, c.context, true);
        EXPECT_NE(shown.result, 0) << c.text;
        EXPECT_EQ(shown.title, QString::fromUtf8(c.title));
        // The whole text is compared, so any change in how names or fields are printed fails here.
        EXPECT_EQ(shown.text, QString::fromUtf8(tableFixture(c.text)));
    }
    CertFreeCertificateContext(certificate);
    CertFreeCRLContext(crl);
}

TEST(CertUi, ClosingWithoutOkIsCancelled)
{
    PCCERT_CONTEXT context = certificateContext(tableFixture("root.der"));
    ASSERT_NE(context, nullptr);
    const Shown shown = show(CERT_STORE_CERTIFICATE_CONTEXT, context, false);
    // The context can go before the checks, because Shown holds copies and no pointer into it.
    CertFreeCertificateContext(context);
    EXPECT_EQ(shown.result, 0);
    EXPECT_EQ(shown.error, ERROR_CANCELLED);
}

TEST(CertUi, TheOwnerWindowIsTheDialogsParent)
{
    QWidget owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    PCCERT_CONTEXT context = certificateContext(tableFixture("root.der"));
    // winId() gives the widget a native window id, which QWidget::find turns back into the same
    // widget.
    const Shown shown = show(CERT_STORE_CERTIFICATE_CONTEXT, context, true, owner.winId());
    CertFreeCertificateContext(context);
    EXPECT_NE(shown.result, 0);
    EXPECT_EQ(shown.parent, &owner);
}

TEST(CertUi, ContextsOnlyFromDer)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        DWORD encoding;
        DWORD error;
    };
    const QByteArray der = tableFixture("root.der");
    // With trailing bytes a whole certificate is parsed, but parsing stops one byte before the end
    // of the input. The other encoding is refused before any parsing, as it lacks the
    // X509_ASN_ENCODING bit.
    for (const Case &c : {Case{"PEM", tableFixture("root.pem"), X509_ASN_ENCODING, CRYPT_E_ASN1_BADTAG},
                          Case{"garbage", QByteArray("\x30\x03\x01\x02", 4), X509_ASN_ENCODING, CRYPT_E_ASN1_BADTAG},
                          Case{"trailing bytes", der + "x", X509_ASN_ENCODING, CRYPT_E_ASN1_BADTAG},
                          Case{"a CRL", tableFixture("ca_crl_1.der"), X509_ASN_ENCODING, CRYPT_E_ASN1_BADTAG},
                          Case{"another encoding", der, PKCS_7_ASN_ENCODING, ERROR_INVALID_PARAMETER}}) {
        EXPECT_EQ(CertCreateCertificateContext(c.encoding, reinterpret_cast<const BYTE *>(c.bytes.constData()),
                                               static_cast<DWORD>(c.bytes.size())),
                  nullptr)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // The reverse of the "a CRL" case: a valid certificate is no CRL.
    EXPECT_EQ(crlContext(der), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

TEST(CertUi, DialogFailures)
{
    PCCERT_CONTEXT context = certificateContext(tableFixture("root.der"));
    ASSERT_NE(context, nullptr);
    struct Case {
        const char *name;
        DWORD type;
        const void *context;
        HWND owner;
        DWORD error;
    };
    // Each case has one wrong argument, so its code can come from one check only. All return
    // before a dialog opens, so no driver is needed.
    for (const Case &c : {Case{"no context", CERT_STORE_CERTIFICATE_CONTEXT, nullptr, 0, ERROR_INVALID_PARAMETER},
                          Case{"unknown type", 7, context, 0, ERROR_INVALID_PARAMETER},
                          Case{"no such owner", CERT_STORE_CERTIFICATE_CONTEXT, context, 0x7fffffff,
                               ERROR_INVALID_WINDOW_HANDLE}}) {
        EXPECT_EQ(CryptUIDlgViewContext(c.type, c.context, c.owner, nullptr, 0, nullptr), 0) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // The arguments are valid and cert_ui.cpp never sets this code itself, so seeing it proves the
    // injection. Without the injection the call would open a dialog that nothing closes.
    failNextCall("CryptUIDlgViewContext", 0x80092004);
    EXPECT_EQ(CryptUIDlgViewContext(CERT_STORE_CERTIFICATE_CONTEXT, context, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetLastError(), 0x80092004u);
    CertFreeCertificateContext(context);

    // This code is also the one for bad input; the same bytes parsing in the next call shows that
    // the injection caused the null.
    failNextCall("CertCreateCertificateContext", 0x8009310B);
    EXPECT_EQ(certificateContext(tableFixture("root.der")), nullptr);
    PCCERT_CONTEXT again = certificateContext(tableFixture("root.der"));
    EXPECT_NE(again, nullptr) << "only the next call fails";
    CertFreeCertificateContext(again);
}

}  // namespace
