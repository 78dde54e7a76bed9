// The administrator-token preparation end to end on a workstation:
// simulated tokens with the real token monitor, the database reached
// through ODBC, the request judged and answered by openssl with Debian's
// GOST engine (openssl ca as the bank's CA), the token looked at with
// OpenSC's pkcs11-tool and the rows read back with sqlite3 or psql.
//
// The tests run in order and build on one another: one token is made the
// administrator token, then certificates are imported onto it.
#include "services/action_log.h"
#include "services/settings.h"
#include "testing/paths.h"
#include "testing/process.h"
#include "testing/qt_print.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/bank_ca.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "token/token_settings.h"
#include "vl_version.h"
#include "workflows/prepare_admin_token_model.h"
#include "workflows/tests/log_texts.h"
#include "workflows/tests/page_stand_ins.h"
#include "workflows/tests/run_judges.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace workflowstest;
using vlworkstationtest::BankCa;
using vlworkstationtest::Workstation;

namespace {

const auto *const workstation = vlworkstationtest::installWorkstation();

constexpr char kCandidateBusSerial[] = "0A0D0011";
constexpr char kSecondBusSerial[] = "0A0D0012";

const QString kRequestLink =
    QStringLiteral("<a href='#showRequestInExplorer' style='color:white'>Показать заявку в проводнике</a>");
const QString kRequestFailed = QStringLiteral("Не удаётся выполнить форматирование токена и запросить сертификат");
const QString kFormatStart =
    QStringLiteral("СТАРТ ФОРМАТИРОВАНИЯ И СОЗДАНИЯ ЗАПРОСА НА СЕРТИФИКАТ ТОКЕНА АДМИНИСТРАТОРА");
const QString kFormatEnd = QStringLiteral("КОНЕЦ ФОРМАТИРОВАНИЯ И СОЗДАНИЯ ЗАПРОСА НА СЕРТИФИКАТ ТОКЕНА АДМИНИСТРАТОРА");
const QString kImportStart = QStringLiteral("СТАРТ ИМПОРТА СЕРТИФИКАТА НА ТОКЕН АДМИНИСТРАТОРА");
const QString kImportEnd = QStringLiteral("КОНЕЦ ИМПОРТА СЕРТИФИКАТА НА ТОКЕН АДМИНИСТРАТОРА");

// What the operator enters in the request form: every field.
Pkcs10RequestMap requestForm()
{
    return {{CommonName, "АРМ подготовки токенов №1"},
            {OrganizationName, "Тестовый банк"},
            {Surname, "Иванов"},
            {GivenName, "Иван Иванович"},
            {EmailAddress, "arm@bank.test"},
            {Snils, "11223344595"},
            {Inn, "007707083893"},
            {Ogrn, "1027700132195"},
            {Ogrnip, "304500116000157"},
            {UnstructuredName, "arm-1"},
            {OrganizationalUnitName, "Отдел карт"},
            {Title, "Администратор"},
            {CountryName, "RU"},
            {StateOrProvinceName, "77 Москва"},
            {LocalityName, "Москва"},
            {StreetAddress, "ул. Тестовая, д. 1"}};
}

vltest::ProcessResult peer(const std::vector<std::string> &args, const std::string &input = {})
{
    return vltokentest::peerOpenssl(args, input);
}

// What OpenSC's pkcs11-tool sees on the token's slot: the token's label
// and its objects (those shown without a login).
std::string pkcs11ToolView(const std::string &busSerial)
{
    const ToolResult token = pkcs11Tool(busSerial, {"-T"});
    const ToolResult objects = pkcs11Tool(busSerial, {"-O"});
    EXPECT_EQ(token.exitCode, 0) << token.err;
    EXPECT_EQ(objects.exitCode, 0) << objects.err;
    return token.out + objects.out;
}

std::string labelLine(const std::string &pkcs11ToolOutput)
{
    std::istringstream lines(pkcs11ToolOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.find("token label") != std::string::npos)
            return line;
    return {};
}

std::string query(const std::string &sql) { return Workstation::current().database().query(sql); }

std::string trimmed(std::string text)
{
    text.erase(text.find_last_not_of("\r\n ") + 1);
    return text;
}

// The line after the one that reads `header` (blanks around both ignored).
std::string lineAfter(const std::string &text, const std::string &header)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (QString::fromStdString(line).trimmed().toStdString() == header && std::getline(lines, line))
            return QString::fromStdString(line).trimmed().toStdString();
    return {};
}

// The offset that `openssl asn1parse` gives on the first line naming `what`.
std::string offsetOfLine(const std::string &asn1parseOutput, const std::string &what)
{
    std::istringstream lines(asn1parseOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.find(what) != std::string::npos)
            return QString::fromStdString(line.substr(0, line.find(':'))).trimmed().toStdString();
    return {};
}

// The subject names of `openssl ... -text -nameopt multiline` output, in order.
std::vector<std::pair<std::string, std::string>> subjectOf(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> names;
    std::istringstream lines(text);
    bool inSubject = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Subject:") != std::string::npos) {
            inSubject = true;
            continue;
        }
        if (!inSubject)
            continue;
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos)
            break;
        const size_t start = line.find_first_not_of(' ');
        names.emplace_back(trimmed(line.substr(start, line.find(' ', start) - start)), line.substr(equals + 3));
    }
    return names;
}

class PrepareAdminTokenE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_ = new PrepareAdminTokenModel(&view_);
        view_.attach(*model_);
        // As at start-up, where the page and its model exist before the
        // settings are read.
        emit Settings::instance().setParamsetForAdminKeyPair(
            QString::fromStdString(Workstation::current().options().paramset));
    }

    static vltokentest::PrivateTokenBus &tokens() { return Workstation::current().tokens(); }
    static QString candidateSerial() { return vltokentest::decimalSerial(kCandidateBusSerial); }
    static std::string requestFile() { return PrepareAdminTokenModel::requestFilePath().toStdString(); }

    // A new workstation has no request beside the program.
    static void SetUpTestSuite() { QFile::remove(PrepareAdminTokenModel::requestFilePath()); }

    static QStringList lastGlobalOperation() { return lastOperationTexts(ActionLog::instance()); }

    // Imports the file through the page's signal; the result shown.
    TextAndSuccess import(const std::string &file)
    {
        EXPECT_TRUE(view_.importAndWait(QString::fromStdString(file)));
        return view_.importResults.empty() ? TextAndSuccess() : view_.importResults.back();
    }

    std::string certificateFile(const std::string &pem, const std::string &name)
    {
        const std::string path = files_.file(name);
        vltest::writeFile(path, pem);
        return path;
    }

    AdminTokenViewStandIn view_;
    PrepareAdminTokenModel *model_ = nullptr;  // a child of the view
    vltest::TempDir files_;

    // What earlier tests of the sequence made.
    static std::string request_;    // the request file's text
    static std::string requestId_;  // its GenerateAdminCertRequests row
    static std::string issued_;     // the certificate the bank issued for it
    static BankCa *bank_;
};

std::string PrepareAdminTokenE2e::request_;
std::string PrepareAdminTokenE2e::requestId_;
std::string PrepareAdminTokenE2e::issued_;
BankCa *PrepareAdminTokenE2e::bank_ = nullptr;

TEST_F(PrepareAdminTokenE2e, RefusesWhileTwoTokensAreConnectedOrTheParamsetIsNotOne)
{
    tokens().create(kCandidateBusSerial, {"--model", "unknown", "--label", "Старый токен"});
    tokens().create(kSecondBusSerial, {"--model", "unknown"});
    ASSERT_TRUE(vltokentest::waitUntil([] { return TokenMonitor::instance().tokenCount() == 2; }));
    ASSERT_TRUE(view_.requestAndWait(requestForm()));
    EXPECT_EQ(view_.formatResults.back(), TextAndSuccess("Отключите все токены, кроме одного", false));

    tokens().unplug(kSecondBusSerial);
    ASSERT_TRUE(vltokentest::waitUntil([] { return TokenMonitor::instance().tokenCount() == 1; }));
    emit Settings::instance().setParamsetForAdminKeyPair("D");
    ASSERT_TRUE(view_.requestAndWait(requestForm()));
    EXPECT_EQ(view_.formatResults.back(), TextAndSuccess("Не верно указан парамсет ключевой пары", false));

    EXPECT_TRUE(view_.indicator.empty());  // no worker was started
    EXPECT_TRUE(view_.progressTexts.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(requestFile())));
}

// The only token is formatted with the administrator label and becomes the
// administrator token; the request beside the program is what the bank's
// CA expects, and its row holds the request's key.
TEST_F(PrepareAdminTokenE2e, FormatsTheTokenAndWritesTheRequest)
{
    ASSERT_TRUE(view_.requestAndWait(requestForm()));
    EXPECT_EQ(view_.formatResults, (std::vector<TextAndSuccess>{{kRequestLink, true}}));
    EXPECT_EQ(view_.indicator, (std::vector<bool>{true, false}));
    EXPECT_EQ(view_.progressTexts, (std::vector<QString>{"Форматирую устройство", "Генерирую запрос на сертификат",
                                                         "Заношу информацию в базу данных"}));
    EXPECT_TRUE(containsInOrder(lastGlobalOperation(),
                                {kOperationStartMarker, kFormatStart, "Форматирую устройство...",
                                 "Генерирую запрос на сертификат...", "Заношу информацию в базу данных...",
                                 kFormatEnd, kOperationEndMarker}))
        << lastGlobalOperation().join('\n').toStdString();
    ASSERT_TRUE(TokenMonitor::instance().hasAdminToken());
    EXPECT_EQ(TokenMonitor::instance().adminToken()->serial(), candidateSerial());
    EXPECT_NE(labelLine(pkcs11ToolView(kCandidateBusSerial)).find(": RuvevInit"), std::string::npos);

    request_ = vltest::readFile(requestFile());
    const vltest::ProcessResult judged =
        peer({"req", "-in", requestFile(), "-verify", "-noout", "-text", "-nameopt", "multiline,utf8,-esc_msb"});
    ASSERT_EQ(judged.exitCode, 0) << judged.err;
    EXPECT_NE((judged.out + judged.err).find("verify OK"), std::string::npos);
    const std::vector<std::pair<std::string, std::string>> expectedSubject = {
        {"INN", "007707083893"},
        {"OGRN", "1027700132195"},
        {"OGRNIP", "304500116000157"},
        {"SNILS", "11223344595"},
        {"commonName", "АРМ подготовки токенов №1"},
        {"countryName", "RU"},
        {"emailAddress", "arm@bank.test"},
        {"givenName", "Иван Иванович"},
        {"localityName", "Москва"},
        {"organizationName", "Тестовый банк"},
        {"organizationalUnitName", "Отдел карт"},
        {"serialNumber", "TLS" + candidateSerial().toStdString()},
        {"stateOrProvinceName", "77 Москва"},
        {"streetAddress", "ул. Тестовая, д. 1"},
        {"surname", "Иванов"},
        {"title", "Администратор"},
        {"unstructuredName", "arm-1"}};
    EXPECT_EQ(subjectOf(judged.out), expectedSubject) << judged.out;
    const std::string &text = judged.out;
    EXPECT_EQ(lineAfter(text, "X509v3 Key Usage: critical"),
              "Digital Signature, Non Repudiation, Certificate Sign, CRL Sign");
    EXPECT_EQ(lineAfter(text, "X509v3 Basic Constraints: critical"), "CA:TRUE");
    EXPECT_EQ(lineAfter(text, "X509v3 Subject Key Identifier:").size(), 59u);  // 20 bytes in colon hex
    EXPECT_EQ(lineAfter(text, "Full Name:"),
              "URI:http://" + Workstation::current().options().caHost + "/ca/0000x509.crl");

    // The key as openssl's ASN.1 parser shows it inside the request's
    // subject public key.
    const vltest::ProcessResult publicKey = peer({"req", "-in", requestFile(), "-noout", "-pubkey"});
    ASSERT_EQ(publicKey.exitCode, 0) << publicKey.err;
    const std::string publicKeyFile = files_.file("public.pem");
    vltest::writeFile(publicKeyFile, publicKey.out);
    const vltest::ProcessResult structure = peer({"asn1parse", "-in", publicKeyFile});
    const std::string offset = offsetOfLine(structure.out, "BIT STRING");
    ASSERT_FALSE(offset.empty()) << structure.out;
    const vltest::ProcessResult octets = peer({"asn1parse", "-in", publicKeyFile, "-strparse", offset});
    const size_t dump = octets.out.find("[HEX DUMP]:");
    ASSERT_NE(dump, std::string::npos) << octets.out;
    const std::string keyHex = QString::fromStdString(trimmed(octets.out.substr(dump + 11))).toLower().toStdString();
    EXPECT_EQ(keyHex.size(), 128u);

    const std::string row = query("SELECT Id, TokenSerial, PublicKey, RuvevVersion FROM GenerateAdminCertRequests;");
    requestId_ = row.substr(0, row.find('|'));
    EXPECT_EQ(row, requestId_ + "|" + candidateSerial().toStdString() + "|" + keyHex + "|" VL_VERSION_ID "\n");
    EXPECT_EQ(trimmed(query("SELECT RawRequestData FROM GenerateAdminCertRequests;")), trimmed(request_));
}

// A format the token refuses leaves the token and the earlier request as
// they were; a log that cannot be written then changes nothing.
TEST_F(PrepareAdminTokenE2e, AFailedFormatKeepsTheTokenAndTheEarlierRequest)
{
    const std::string before = pkcs11ToolView(kCandidateBusSerial);
    tokens().fail(kCandidateBusSerial, "C_EX_InitToken", 0x30, 1);
    {
        vlworkstationtest::UnwritableLogs unwritable;
        ASSERT_TRUE(view_.requestAndWait(requestForm()));
    }
    tokens().clearFailures();
    EXPECT_EQ(view_.formatResults, (std::vector<TextAndSuccess>{{kRequestFailed, false}}));
    EXPECT_EQ(view_.indicator, (std::vector<bool>{true, false}));
    const QStringList operation = lastGlobalOperation();
    EXPECT_TRUE(containsInOrder(operation, {kFormatStart, "Форматирую устройство...",
                                            "[Ошибка] C_EX_InitToken failed: 0x30", kOperationEndMarker}))
        << operation.join('\n').toStdString();
    EXPECT_FALSE(operation.contains(kFormatEnd));
    EXPECT_EQ(vltest::readFile(requestFile()), request_);
    EXPECT_EQ(pkcs11ToolView(kCandidateBusSerial), before);
}

// Without the CA's host no request can name its CRL distribution point:
// that is found before the token is formatted, so the workstation keeps its
// key pair, the earlier request stays, and the operator reads why.
TEST_F(PrepareAdminTokenE2e, WithoutTheCaHostTheTokenIsNotFormatted)
{
    const std::string before = pkcs11ToolView(kCandidateBusSerial);
    ASSERT_TRUE(tokensettings::set(tokensettings::Key::CaHost, ""));
    const bool finished = view_.requestAndWait(requestForm());
    ASSERT_TRUE(tokensettings::set(tokensettings::Key::CaHost, Workstation::current().options().caHost));
    ASSERT_TRUE(finished);

    EXPECT_EQ(view_.formatResults, (std::vector<TextAndSuccess>{{kRequestFailed, false}}));
    EXPECT_EQ(pkcs11ToolView(kCandidateBusSerial), before);
    EXPECT_EQ(vltest::readFile(requestFile()), request_);
    EXPECT_EQ(lastGlobalOperation(),
              QStringList({kOperationStartMarker, kFormatStart,
                           "[Ошибка] Не задан адрес удостоверяющего центра Certificate/CaHost в файле конфигурации "
                           "settings.ini",
                           kOperationEndMarker}));
    EXPECT_TRUE(view_.progressTexts.empty());
}

// A request file that cannot be written is found before the token is
// formatted: the token keeps its label and objects.
TEST_F(PrepareAdminTokenE2e, ARequestFileThatCannotBeWrittenLeavesTheTokenUntouched)
{
    const QString path = QString::fromStdString(requestFile());
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));  // opening a folder for writing fails, also for root
    const std::string before = pkcs11ToolView(kCandidateBusSerial);
    ASSERT_TRUE(view_.requestAndWait(requestForm()));
    const std::string after = pkcs11ToolView(kCandidateBusSerial);
    QDir().rmdir(path);
    vltest::writeFile(requestFile(), request_);

    EXPECT_EQ(view_.formatResults, (std::vector<TextAndSuccess>{{kRequestFailed, false}}));
    EXPECT_EQ(after, before);
    EXPECT_NE(labelLine(after).find(": RuvevInit"), std::string::npos) << after;
    const QStringList operation = lastGlobalOperation();
    EXPECT_EQ(operation, QStringList({kOperationStartMarker, kFormatStart, kFormatEnd, kOperationEndMarker}));
    EXPECT_TRUE(view_.progressTexts.empty());
}

// The bank's answer, issued by openssl ca from the request as it stands.
TEST_F(PrepareAdminTokenE2e, ImportsTheCertificateTheBankIssued)
{
    bank_ = new BankCa;
    issued_ = bank_->issue(request_);
    EXPECT_EQ(import(certificateFile(issued_, "issued.pem")), TextAndSuccess("Сертификат импортирован", true));
    EXPECT_EQ(view_.indicator, (std::vector<bool>{true, false}));
    EXPECT_EQ(view_.progressTexts, (std::vector<QString>{"Импорт сертификата", "Запись в базу данных"}));
    EXPECT_TRUE(containsInOrder(lastGlobalOperation(), {kOperationStartMarker, kImportStart, "Импорт сертификата...",
                                                        "Запись в базу данных...", kImportEnd, kOperationEndMarker}));

    const vltest::ProcessResult fingerprint =
        peer({"x509", "-in", files_.file("issued.pem"), "-noout", "-fingerprint", "-sha256"});
    const std::string thumbprint =
        QString::fromStdString(trimmed(fingerprint.out.substr(fingerprint.out.find('=') + 1))).toLower().toStdString();
    EXPECT_EQ(query("SELECT i.TokenSerial, i.RequestId, c.Type, c.Thumbprint, i.RuvevVersion "
                    "FROM ImportAdminCertificates i JOIN Certificates c ON c.Id = i.AdminCertId;"),
              candidateSerial().toStdString() + "|" + requestId_ + "|5|" + thumbprint + "|" VL_VERSION_ID "\n");
    EXPECT_EQ(trimmed(TokenMonitor::instance().adminToken()->certificate().toStdString()), trimmed(issued_));
}

TEST_F(PrepareAdminTokenE2e, TheSameCertificateAgainIsAlreadyThere)
{
    const vltest::ProcessResult der =
        peer({"x509", "-in", certificateFile(issued_, "issued.pem"), "-outform", "DER", "-out", files_.file("issued.der")});
    ASSERT_EQ(der.exitCode, 0) << der.err;
    EXPECT_EQ(import(files_.file("issued.der")), TextAndSuccess("Выбранный сертификат уже находится на устройстве", true));
    EXPECT_TRUE(lastGlobalOperation().contains("[Ошибка] Сертификат уже существует"));
}

// An end-entity certificate for the workstation key cannot issue: the
// import ends normally, without writing anything.
TEST_F(PrepareAdminTokenE2e, AnEndEntityCertificateCannotIssue)
{
    const std::string endEntity = bank_->issue(request_, BankCa::Kind::EndEntity);
    EXPECT_EQ(import(certificateFile(endEntity, "end-entity.pem")),
              TextAndSuccess("Сертификат не содержит keyUsage \"keyCertSign, cRLSign\" или basicConstraints "
                             "CA:TRUE.\nОбратитесь в свой УЦ",
                             false));
    const QStringList operation = lastGlobalOperation();
    EXPECT_TRUE(containsInOrder(operation, {kImportStart, "Импорт сертификата...", kImportEnd, kOperationEndMarker}))
        << operation.join('\n').toStdString();
    for (const QString &line : operation)
        EXPECT_FALSE(line.startsWith("[Ошибка] ")) << line.toStdString();
    EXPECT_EQ(query("SELECT COUNT(*) FROM ImportAdminCertificates;"), "1\n");
}

// The key is checked before the duplicate: another workstation's CA
// certificate is refused although a certificate is stored.
TEST_F(PrepareAdminTokenE2e, ACertificateForAnotherKeyIsRefused)
{
    const std::string foreign = bank_->issue(BankCa::foreignCaRequest());
    EXPECT_EQ(import(certificateFile(foreign, "foreign.pem")),
              TextAndSuccess("На устройстве не нашлось ключа, соответствующего сертификату", false));
    EXPECT_TRUE(lastGlobalOperation().contains(
        "[Ошибка] Не удается найти ключевую пару для сертификата Администратора"));
}

TEST_F(PrepareAdminTokenE2e, FilesThatHoldNoCertificate)
{
    EXPECT_EQ(import(certificateFile("This is the bank's letter, not its certificate.\n", "letter.pem")),
              TextAndSuccess("Файл не распознаётся. Возможно, выбранный вами файл повреждён или не содержит "
                             "сертификат",
                             false));
    EXPECT_EQ(import(files_.file("missing.pem")), TextAndSuccess("Не удаётся импортировать сертификат", false));
}

// The token goes while the import waits for its file: a FIFO holds the
// worker in its open until the test, having unplugged the token, writes the
// certificate into it.
TEST_F(PrepareAdminTokenE2e, TheAdministratorTokenGoneDuringTheImport)
{
    const std::string fifo = files_.file("certificate.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    emit view_.importCertificate(QString::fromStdString(fifo));
    tokens().unplug(kCandidateBusSerial);
    ASSERT_TRUE(vltokentest::waitForTokenGone(candidateSerial()));
    std::ofstream(fifo) << issued_;
    ASSERT_TRUE(vltokentest::waitUntil([&] { return !view_.importResults.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(view_.importResults.back(), TextAndSuccess("Токен Администратора отключен", false));
}

TEST_F(PrepareAdminTokenE2e, WithoutTheAdministratorTokenTheImportIsRefused)
{
    ASSERT_FALSE(TokenMonitor::instance().hasAdminToken());
    EXPECT_EQ(import(certificateFile(issued_, "issued.pem")),
              TextAndSuccess("Не удаётся обнаружить токен Администратора", false));
    EXPECT_TRUE(view_.indicator.empty());  // no worker was started
}

// Last two: nothing reconnects to a database that went down. A second
// certificate for the workstation key reaches the token, not the database.
TEST_F(PrepareAdminTokenE2e, WithoutTheDatabaseTheImportFails)
{
    tokens().plug(kCandidateBusSerial);
    vltokentest::waitForAdminToken();
    Workstation::current().takeDatabaseDown();
    const std::string second = bank_->issue(request_);
    EXPECT_EQ(import(certificateFile(second, "second.pem")),
              TextAndSuccess("Ошибка подключения к базе данных. Перезапустите приложение", false));
}

// With the database still down, a new request is made and written beside
// the program, but without its record the operation fails; it ends with its
// end line, not with an error.
TEST_F(PrepareAdminTokenE2e, WithoutTheDatabaseTheRequestFails)
{
    ASSERT_TRUE(view_.requestAndWait(requestForm()));
    EXPECT_EQ(view_.formatResults, (std::vector<TextAndSuccess>{{kRequestFailed, false}}));
    const QStringList operation = lastGlobalOperation();
    EXPECT_TRUE(containsInOrder(operation, {kFormatStart, "Заношу информацию в базу данных...", kFormatEnd,
                                            kOperationEndMarker}))
        << operation.join('\n').toStdString();
    for (const QString &line : operation)
        EXPECT_FALSE(line.startsWith("[Ошибка] ")) << line.toStdString();
    const std::string request = vltest::readFile(requestFile());
    EXPECT_NE(request, request_);
    const vltest::ProcessResult judged = peer({"req", "-in", requestFile(), "-verify", "-noout"});
    EXPECT_EQ(judged.exitCode, 0) << judged.err;
}

}  // namespace
