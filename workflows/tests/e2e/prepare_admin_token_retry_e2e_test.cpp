// The administrator-token preparation when the database fails at one of its
// statements and then comes back: the operator's retry of the import
// completes what failed, and afterwards the token and the tables agree.
// A table renamed away by the DBMS's own client makes the statements on it
// fail; renamed back, the database is whole again. Runs on SQLite and on
// PostgreSQL like every end-to-end program here.
#include "services/action_log.h"
#include "services/settings.h"
#include "testing/process.h"
#include "testing/qt_print.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/bank_ca.h"
#include "testing/workstation/workstation_process.h"
#include "token/classes/token_monitor.h"
#include "workflows/prepare_admin_token_model.h"
#include "workflows/tests/log_texts.h"
#include "workflows/tests/page_stand_ins.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>

using namespace workflowstest;
using vlworkstationtest::BankCa;
using vlworkstationtest::Workstation;

namespace {

// Initialising this pointer makes the call before main runs the tests, so Workstation::current()
// can already be used in SetUpTestSuite.
const auto *const workstation = vlworkstationtest::installWorkstation();

constexpr char kBusSerial[] = "0A0D0021";

const QString kRequestLink =
    QStringLiteral("<a href='#showRequestInExplorer' style='color:white'>Показать заявку в проводнике</a>");
const TextAndSuccess kRequestFailed("Не удаётся выполнить форматирование токена и запросить сертификат", false);
const TextAndSuccess kImported("Сертификат импортирован", true);
const TextAndSuccess kImportFailed("Ошибка подключения к базе данных. Перезапустите приложение", false);
const TextAndSuccess kAlreadyThere("Выбранный сертификат уже находится на устройстве", true);

std::string query(const std::string &sql) { return Workstation::current().database().query(sql); }

// Cuts line ends and spaces from the end only: for "AB\r\n" the last kept character is at 1, so
// erasing starts at 2. In a text of nothing but these characters the search gives npos, npos + 1
// wraps to 0, and the result is empty.
std::string trimmed(std::string text)
{
    text.erase(text.find_last_not_of("\r\n ") + 1);
    return text;
}

// While it lives, the table has another name: every statement on it fails.
class TableGone {
public:
    explicit TableGone(std::string table) : table_(std::move(table))
    {
        query("ALTER TABLE " + table_ + " RENAME TO " + table_ + "Gone;");
    }
    // Runs at the end of the scope, also when a failed ASSERT returns early, so the next case
    // finds the table under its own name.
    ~TableGone() { query("ALTER TABLE " + table_ + "Gone RENAME TO " + table_ + ";"); }
    // A copy would rename the table back a second time, when the "Gone" name no longer exists.
    TableGone(const TableGone &) = delete;
    TableGone &operator=(const TableGone &) = delete;

private:
    std::string table_;
};

struct FailurePoint {
    const char *name;
    const char *table;  // the table whose statement fails
    bool atRequest;     // while the request is recorded; else while the import is
};

// GoogleTest finds this overload by the parameter's type and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const FailurePoint &point, std::ostream *os) { *os << point.name; }

// GenerateAdminCertRequests stands here twice: once it is away while the request is made, once
// only during the first import, when the request has already been recorded.
const FailurePoint kFailurePoints[] = {
    {"RequestRecord", "GenerateAdminCertRequests", true},
    {"CertificateRecord", "Certificates", false},
    {"RequestLookup", "GenerateAdminCertRequests", false},
    {"ImportRecord", "ImportAdminCertificates", false},
};

class PrepareAdminTokenRetry : public ::testing::TestWithParam<FailurePoint> {
protected:
    static void SetUpTestSuite()
    {
        // One token serves the whole suite, so each case prepares it again on top of what the case
        // before left. The wait holds the cases back until the monitor counts exactly this token.
        Workstation::current().tokens().create(kBusSerial, {"--model", "unknown"});
        ASSERT_TRUE(vltokentest::waitUntil([] { return TokenMonitor::instance().tokenCount() == 1; }));
    }

    void SetUp() override
    {
        model_ = new PrepareAdminTokenModel(&view_);
        view_.attach(*model_);
        // A Qt signal reaches only what is connected when it is emitted, so the model is created
        // and attached first.
        emit Settings::instance().setParamsetForAdminKeyPair(
            QString::fromStdString(Workstation::current().options().paramset));
    }

    TextAndSuccess import(const std::string &file)
    {
        EXPECT_TRUE(view_.importAndWait(QString::fromStdString(file)));
        // Results collect in the view, so the last one belongs to the latest import. The check for
        // an empty list matters because EXPECT_TRUE lets the code go on, and back() on an empty
        // list is undefined.
        return view_.importResults.empty() ? TextAndSuccess() : view_.importResults.back();
    }

    AdminTokenViewStandIn view_;
    PrepareAdminTokenModel *model_ = nullptr;  // a child of the view
    vltest::TempDir files_;
};

TEST_P(PrepareAdminTokenRetry, TheRetryCompletesTheRecordsAndTheTokenAndTablesAgree)
{
    const FailurePoint &point = GetParam();
    const Pkcs10RequestMap form{{CommonName, "АРМ подготовки токенов №2"}, {CountryName, "RU"}};
    {
        // With a null pointer nothing is renamed, so one block serves both kinds of case. Its
        // closing brace brings the table back before any import.
        std::unique_ptr<TableGone> gone(point.atRequest ? new TableGone(point.table) : nullptr);
        ASSERT_TRUE(view_.requestAndWait(form));
    }
    ASSERT_EQ(view_.formatResults.back(), point.atRequest ? kRequestFailed : TextAndSuccess(kRequestLink, true));

    // The file is read even where recording the request failed: the certificate must answer the
    // request already made, not a second one.
    const std::string request = vltest::readFile(PrepareAdminTokenModel::requestFilePath().toStdString());
    BankCa bank;
    const std::string certificateFile = files_.file("issued.pem");
    vltest::writeFile(certificateFile, bank.issue(request));
    // Only the import cases fail here. In the request case the tables are whole again by now, and
    // the import below has to supply the request record that is missing.
    if (!point.atRequest) {
        TableGone gone(point.table);
        ASSERT_EQ(import(certificateFile), kImportFailed);
    }
    EXPECT_EQ(import(certificateFile), kImported);
    // Once recorded, the same file again is only reported.
    EXPECT_EQ(import(certificateFile), kAlreadyThere);

    const std::string serial = TokenMonitor::instance().adminToken()->serial().toStdString();
    EXPECT_EQ(trimmed(TokenMonitor::instance().adminToken()->certificate().toStdString()),
              trimmed(vltest::readFile(certificateFile)));
    const vltest::ProcessResult fingerprint =
        vltokentest::peerOpenssl({"x509", "-in", certificateFile, "-noout", "-fingerprint", "-sha256"});
    ASSERT_EQ(fingerprint.exitCode, 0) << fingerprint.err;
    // OpenSSL prints a label, "=" and the digest, so "sha256 Fingerprint=AB:CD" becomes "ab:cd".
    // The colons stay, as the queries below compare this text with Thumbprint directly.
    const std::string thumbprint =
        QString::fromStdString(trimmed(fingerprint.out.substr(fingerprint.out.find('=') + 1))).toLower().toStdString();
    // Starts from the import row and follows both its links, so a missing certificate or request
    // gives no row, and a duplicate import gives a second line. Either one breaks the comparison
    // with a single expected line.
    EXPECT_EQ(query("SELECT i.TokenSerial, r.TokenSerial, c.Type FROM ImportAdminCertificates i "
                    "JOIN Certificates c ON c.Id = i.AdminCertId JOIN GenerateAdminCertRequests r ON r.Id = i.RequestId "
                    "WHERE c.Thumbprint = '" + thumbprint + "';"),
              serial + "|" + serial + "|5\n");
    EXPECT_EQ(trimmed(query("SELECT r.RawRequestData FROM ImportAdminCertificates i "
                            "JOIN Certificates c ON c.Id = i.AdminCertId "
                            "JOIN GenerateAdminCertRequests r ON r.Id = i.RequestId "
                            "WHERE c.Thumbprint = '" + thumbprint + "';")),
              trimmed(request));
    // Counts by public key rather than by Id, so a second record of the same request, left by the
    // failed attempt or the retry, would show as 2.
    EXPECT_EQ(query("SELECT COUNT(*) FROM GenerateAdminCertRequests WHERE PublicKey = (SELECT r.PublicKey "
                    "FROM ImportAdminCertificates i JOIN Certificates c ON c.Id = i.AdminCertId "
                    "JOIN GenerateAdminCertRequests r ON r.Id = i.RequestId WHERE c.Thumbprint = '" + thumbprint + "');"),
              "1\n");
}

// The names end the test names, as in ".../RequestRecord", so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FailingStatements, PrepareAdminTokenRetry, ::testing::ValuesIn(kFailurePoints),
                         [](const ::testing::TestParamInfo<FailurePoint> &info) { return info.param.name; });

}  // namespace
