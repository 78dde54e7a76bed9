// The certificate-request form: what the operator can type, what the form
// hands over, and when it lets the operator go on.
#include "testing/gui/screenshots.h"
#include "testing/gui/show.h"
#include "token/token_settings.h"
#include "ui/pkcs10_request_form.h"
#include "ui/tests/workstation/page_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Googletest builds a new fixture for each test, so what one test types never reaches the next.
class RequestForm : public ::testing::Test {
protected:
    // Gives null for a name the form doesn't have, and the callers use the result unchecked.
    QLineEdit *edit(const char *name) { return form.findChild<QLineEdit *>(QString::fromLatin1(name)); }
    void typeInto(const char *name, const QString &text) { pagesupport::retype(edit(name), text); }
    // The form is shown, not run with exec(), so the click is handled here and result() can be
    // read right after.
    void pressCreate() { QTest::mouseClick(form.findChild<QPushButton *>("createRequestBtn"), Qt::LeftButton); }
    QString error() { return form.findChild<QLabel *>("error")->text(); }

    Pkcs10RequestForm form;
};

TEST_F(RequestForm, StartsWithTheWorkstationsNameAndTheCountryAndHandsOverOnlyWhatIsFilled)
{
    ASSERT_TRUE(guitest::showActive(&form));
    EXPECT_EQ(form.windowTitle(), "Заполнение заявки на сертификат");
    EXPECT_EQ(edit("commonName")->text(), "Ruvuzu Viredevezaziz");
    EXPECT_EQ(edit("countryName")->text(), "RU");
    // An input mask keeps its separators in text() even when no digit is typed, so this is the
    // empty field.
    EXPECT_EQ(edit("snils")->text(), "-- ");
    EXPECT_EQ(form.findChild<QLabel *>("ogrnOidDesc")->text(), QString::fromUtf8("O\u0413\u0420\u041d"));
    // Compares the whole map: the bare separators of the empty snils field must not be handed over
    // as a value.
    EXPECT_EQ(form.requestFields(), (Pkcs10RequestMap{{CommonName, "Ruvuzu Viredevezaziz"}, {CountryName, "RU"}}));
    guitest::saveScreenshot(&form, "workstation", "request-form");
    pressCreate();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(RequestForm, WithoutACommonNameItStaysOpenAndSaysWhatIsMissing)
{
    ASSERT_TRUE(guitest::showActive(&form));
    typeInto("commonName", "");
    pressCreate();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(error(), "Заполните поле \"Общее имя\"");
    // The same missing name that keeps the form open makes requestFields() throw, so the other
    // tests rely on the prefilled one.
    EXPECT_THROW(form.requestFields(), std::runtime_error);
    guitest::saveScreenshot(&form, "workstation", "request-form-no-common-name");

    // Blanks are a name as they stand.
    typeInto("commonName", "   ");
    // The refused press left the form usable, so this second one goes through on the same
    // instance.
    pressCreate();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.requestFields().at(CommonName), "   ");
}

TEST_F(RequestForm, FieldsTakeWhatTheirMasksAndValidatorsLet)
{
    ASSERT_TRUE(guitest::showActive(&form));
    struct Case {
        const char *field;
        QString typed;
        Pkcs10RequestField key;
        QString handedOver;  // empty: left out
    };
    // The rows share one form, and each empties only its own field first. Surplus characters are
    // dropped from the end: 17 digits typed into ogrn leave the first 13, 19 into ogrnip the first
    // 15, and "RUS" becomes "RU".
    const Case cases[] = {
        {"snils", "12345", Snils, "12345"},
        {"snils", "11223344595", Snils, "11223344595"},
        {"snils", "abc", Snils, ""},
        {"inn", "50a01b00732259", Inn, "500100732259"},  // letters refused, 12 digits at most
        {"ogrn", "10277001321950000", Ogrn, "1027700132195"},
        {"ogrnip", "3045001160001570000", Ogrnip, "304500116000157"},
        {"countryName", "RUS", CountryName, "RU"},
        {"countryName", "", CountryName, ""},
        {"surname", "Зорина", Surname, "Зорина"},
        {"email", "zorina@mail.test", EmailAddress, "zorina@mail.test"},
        {"localityName", " р-н Приозерский ", LocalityName, " р-н Приозерский "},
    };
    for (const Case &c : cases) {
        typeInto(c.field, c.typed);
        const Pkcs10RequestMap fields = form.requestFields();
        // Looks up only the row's own key, as the map also carries the common name and what
        // earlier rows typed.
        const auto found = fields.find(c.key);
        // A field without a value must be absent from the map, not present with an empty string.
        // In the other branch a missing key is compared as an empty string, so the end iterator is
        // never dereferenced.
        if (c.handedOver.isEmpty())
            EXPECT_EQ(found, fields.end()) << c.field << " " << c.typed.toStdString();
        else
            EXPECT_EQ(found == fields.end() ? QString() : found->second, c.handedOver)
                << c.field << " " << c.typed.toStdString();
    }
}

TEST_F(RequestForm, TheHintShowsTheFactoryUserPinOfTheSettings)
{
    ASSERT_TRUE(tokensettings::set(tokensettings::Key::DefaultUserPin, "24681357"));
    // The fixture's own form was built before the setting changed, so a second one is built to
    // pick it up.
    Pkcs10RequestForm withSetting;
    EXPECT_EQ(withSetting.findChild<QLabel *>("pinValueHint")->text(), "PIN-код будет \"24681357\"");
    // The settings outlive the test, so they are put back for those that follow; a failed EXPECT
    // above doesn't skip this.
    tokensettings::reset();
}

}  // namespace
