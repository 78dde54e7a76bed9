/*
 * Gathers a certificate subject from line edits and hands it over as a map keyed by field. The
 * create button accepts the dialog only while the common name holds text; otherwise it sets an
 * error text and the dialog stays open. After acceptance the owner calls requestFields(), which
 * repeats that check and copies the filled editors, so a key missing from the map means an empty
 * field.
 */
#include "ui/pkcs10_request_form.h"

#include "token/token_settings.h"
#include "ui/style_sheet.h"
#include "ui_pkcs10_request_form.h"

#include <QRegExpValidator>

#include <stdexcept>

namespace {

// Enters the editor's text under the field when it is not empty.
void enterIfFilled(Pkcs10RequestMap &fields, Pkcs10RequestField field, const QLineEdit *editor)
{
    const QString text = editor->text();
    if (!text.isEmpty())
        fields[field] = text;
}

}  // namespace

Pkcs10RequestForm::Pkcs10RequestForm(QWidget *parent) : QDialog(parent), ui_(new Ui::Pkcs10RequestForm)
{
    ui_->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setStyleSheet(readStyleSheet(QStringLiteral(":/css/styles.css")));
    ui_->commonName->setText(QStringLiteral("Ruvuzu Viredevezaziz"));
    // One validator, owned by the form, serves the three number fields. Its pattern also matches
    // an empty text, so the fields may stay blank, and it sets no length.
    auto *digitsOnly = new QRegExpValidator(QRegExp(QStringLiteral("^[0-9]*$"), Qt::CaseSensitive), this);
    ui_->inn->setValidator(digitsOnly);
    ui_->ogrn->setValidator(digitsOnly);
    ui_->ogrnip->setValidator(digitsOnly);
    // Formatting gives the token the factory user PIN; the operator needs
    // it to use the token afterwards.
    ui_->pinValueHint->setText(QStringLiteral("PIN-код будет \"%1\"")
                                   .arg(QString::fromStdString(tokensettings::defaultUserPin())));
}

Pkcs10RequestForm::~Pkcs10RequestForm() = default;

// Connected by its name through setupUi(), so renaming the slot or the button in the form breaks
// the link without a compile error.
void Pkcs10RequestForm::on_createRequestBtn_clicked()
{
    if (!ui_->commonName->text().isEmpty()) {
        accept();
        return;
    }
    ui_->error->setText(tr("Заполните поле ") + QStringLiteral("\"Общее имя\""));
}

Pkcs10RequestMap Pkcs10RequestForm::requestFields() const
{
    if (ui_->commonName->text().isEmpty())
        throw std::runtime_error("Pkcs10RequestForm::commonName cannot be empty");
    Pkcs10RequestMap fields;
    fields[CommonName] = ui_->commonName->text();
    enterIfFilled(fields, OrganizationName, ui_->organizationName);
    enterIfFilled(fields, Surname, ui_->surname);
    enterIfFilled(fields, GivenName, ui_->givenName);
    enterIfFilled(fields, EmailAddress, ui_->email);
    // "123-456-789 01" becomes "12345678901". The emptiness test comes after the removal, so a
    // field holding only dashes and blanks is left out.
    QString snils = ui_->snils->text();
    snils.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    if (!snils.isEmpty())
        fields[Snils] = snils;
    enterIfFilled(fields, Inn, ui_->inn);
    enterIfFilled(fields, Ogrn, ui_->ogrn);
    enterIfFilled(fields, Ogrnip, ui_->ogrnip);
    enterIfFilled(fields, UnstructuredName, ui_->unstructuredName);
    enterIfFilled(fields, OrganizationalUnitName, ui_->organizationUnitName);
    enterIfFilled(fields, Title, ui_->title);
    enterIfFilled(fields, CountryName, ui_->countryName);
    enterIfFilled(fields, StateOrProvinceName, ui_->stateOrProvinceName);
    enterIfFilled(fields, LocalityName, ui_->localityName);
    enterIfFilled(fields, StreetAddress, ui_->streetAddress);
    return fields;
}
