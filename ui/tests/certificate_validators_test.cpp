// The initialisation page's certificate and CRL checks over certificates and
// CRLs made by openssl with Debian's GOST engine: roots, CA chains,
// revocation with hold and removeFromCRL, CRL issuers and the lifetime of
// the administrator certificate's chain, alone and as the tables run them.
#include "services/action_log.h"
#include "services/operation_markers.h"
#include "token/pem_der.h"
#include "ui/cert_table_model.h"
#include "ui/certificate_validators.h"
#include "ui/crl_table_model.h"
#include "ui/tests/model_checks.h"
#include "ui/tests/test_settings.h"
#include "ui/tests/validation_fixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using uitest::validationCertificate;
using uitest::validationFixture;
using uitest::validationFixturePath;

namespace {

// Passing this serial to validationCertificate marks a certificate as read from the administrator
// token. Built without it, the same certificate is an ordinary row and starts no administrator
// chain.
const QString kAdminSerial = "0011259375";

// The certificate's text as UTF-8 bytes. The checks take this form, and the log blocks repeat it
// unchanged, so the log test compares against the same bytes.
QByteArray pem(const std::string &name)
{
    return validationCertificate(name).rawData.toUtf8();
}

// Order and duplicates are kept: the chain test relies on this to list "ca" twice in one table.
std::vector<Certificate> certificates(const std::vector<std::string> &names)
{
    std::vector<Certificate> list;
    for (const std::string &name : names)
        list.push_back(validationCertificate(name));
    return list;
}

// A CA table whose first row was read from the administrator token.
std::vector<Certificate> casWithAdmin(const std::string &admin, const std::vector<std::string> &others)
{
    // The administrator certificate goes first and alone gets the serial; the others are appended
    // as ordinary rows in the order given.
    std::vector<Certificate> list{validationCertificate(admin, kAdminSerial)};
    for (const Certificate &other : certificates(others))
        list.push_back(other);
    return list;
}

// Names come without an extension and are read as PEM files. An empty list gives a snapshot
// without CRLs.
std::vector<QByteArray> crlFiles(const std::vector<std::string> &names)
{
    std::vector<QByteArray> list;
    for (const std::string &name : names)
        list.push_back(validationFixture(name + ".pem"));
    return list;
}

// A line without its "[HH:mm:ss:zzz] " stamp.
QString unstamped(const QString &line)
{
    // Marker lines carry no stamp, so cutting one would eat its own text. For other lines the
    // length to cut is taken from a fresh stamp, which works because a stamp has the same width at
    // any time of day: "[HH:mm:ss:zzz] " is 15 characters.
    return isOperationMarker(line) ? line : line.mid(ActionLog::timestamp().size());
}

// The global log's last operation, from its last start marker on, unstamped.
QStringList lastOperation()
{
    // The log is shared by the whole process and still holds blocks of earlier checks, hence the
    // search from the end. Without a start marker lastIndexOf gives -1, the loop is skipped and
    // the result is empty.
    const QStringList lines = ActionLog::instance().lines();
    QStringList operation;
    for (int i = lines.lastIndexOf(kOperationStartMarker); i >= 0 && i < lines.size(); ++i)
        operation << unstamped(lines[i]);
    return operation;
}

QString lastLine()
{
    // constLast needs a non-empty list, so call this only after a check has written to the log.
    return unstamped(ActionLog::instance().lines().constLast());
}

// Runs the validators without tables: use() sets what a check sees, then the test calls the check
// directly. The reporting callback only collects its texts, so an empty list at the end of a test
// shows that plain refusals raised no message.
class ValidatorsTest : public ::testing::Test {
protected:
    ValidatorsTest() : validators([this](const QString &text) { boxes << text; }) {}

    // Replaces the whole snapshot, so nothing of an earlier case carries over to the next. The
    // defaults are full mode, 30 warning days and no CRLs.
    void use(const std::vector<std::string> &roots, std::vector<Certificate> cas,
             const std::vector<std::string> &crls = {}, bool fullMode = true, int warnDays = 30)
    {
        ValidationSnapshot snapshot;
        snapshot.roots = certificates(roots);
        snapshot.cas = std::move(cas);
        snapshot.crls = crlFiles(crls);
        snapshot.fullMode = fullMode;
        snapshot.warnDays = warnDays;
        validators.setSnapshot(std::move(snapshot));
    }

    // Declared before the validators, whose callback writes into it, and therefore destroyed after
    // them.
    QStringList boxes;
    CertificateValidators validators;
};

TEST(RequiredLifetime, CalendarMonthsPlusWarningDaysInSixtyFourBits)
{
    // 29 February 2024 + 36 months is 28 February 2027: 1095 days.
    const QDateTime leapDay(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC);
    // February 2027 has no 29th, so the end falls back to the 28th: three times 365 days.
    EXPECT_EQ(requiredLifetimeSeconds(leapDay), 1095LL * 86400);
    EXPECT_EQ(requiredLifetimeSeconds(leapDay, 30), 1125LL * 86400);
    // 30000 days: more seconds than an int holds.
    const qint64 longWarning = requiredLifetimeSeconds(leapDay, 30000);
    // 31095 days are 2,686,608,000 seconds, above the int maximum of 2,147,483,647. Arithmetic in
    // int would overflow before the result reached the qint64.
    EXPECT_GT(longWarning, std::numeric_limits<int>::max());
    EXPECT_EQ(longWarning, (1095LL + 30000) * 86400);
}

// Tells apart two outcomes a caller must treat differently: a table without an administrator row
// gives an empty chain, while an administrator row whose chain cannot be completed throws.
TEST(AdminCertificateChain, RunsFromTheAdministratorRowToItsRoot)
{
    EXPECT_TRUE(adminCertificateChain(certificates({"ca", "admin"}), certificates({"root"})).empty())
        << "no row read from an administrator token";

    // "ca_35m" stands before "ca" in the table and yet is absent from the expected chain, so links
    // are picked by who issued whom and not by position.
    const std::vector<QByteArray> chain =
        adminCertificateChain(casWithAdmin("admin", {"ca_35m", "ca"}), certificates({"root"}));
    // The order is leaf, CA, root, and the elements are DER, so the stored text form of a
    // certificate plays no part in comparing them.
    const std::vector<QByteArray> expected{certificateToDer(pem("admin")), certificateToDer(pem("ca")),
                                           certificateToDer(pem("root"))};
    EXPECT_EQ(chain, expected);

    // The CA is listed but its root is not. Only the last link is missing, and that is enough to
    // throw.
    EXPECT_THROW(adminCertificateChain(casWithAdmin("admin", {"ca"}), certificates({"other_root"})),
                 std::runtime_error)
        << "a chain that cannot be built";
}

// One certificate checked against one administrator chain, with the answer expected for two
// limits: the bare 36 months, and the same plus the warning days.
struct LifetimeCase {
    const char *what;
    // The certificate under check. It may be on the administrator chain, beside it, or be the
    // administrator certificate itself.
    std::string checked;
    std::string admin;
    std::vector<std::string> otherCas;
    // Enters the second limit alone; with 0 both limits are equal and so must the answers be.
    int warnDays;
    // True also for a certificate off the chain, however soon it ends, because the limit does not
    // bind it.
    bool outlivesLifetime;
    bool outlivesWarnPeriod;
};

class ChainLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(ChainLifetime, BindsOnlyTheAdministratorChain)
{
    const LifetimeCase &c = GetParam();
    const auto cas = casWithAdmin(c.admin, c.otherCas);
    const auto roots = certificates({"root"});
    // Taken once, so that the two limits start from the same moment and differ by the warning days
    // alone.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(outlivesWhenInAdminChain(pem(c.checked), cas, roots, requiredLifetimeSeconds(now)), c.outlivesLifetime)
        << c.what;
    // With 30 warning days a CA ending in 36 months and 10 days passes the first limit but falls
    // 20 days short of this one, which is what separates a warning from a refusal.
    EXPECT_EQ(outlivesWhenInAdminChain(pem(c.checked), cas, roots, requiredLifetimeSeconds(now, c.warnDays)),
              c.outlivesWarnPeriod)
        << c.what;
}

// The first two cases check the same short-lived CA and differ in the administrator certificate:
// issued through it the CA is bound, issued through "ca" it is not. In the 30000-day case the
// limit lies some 85 years ahead, past the end of the CA.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainLifetime,
    ::testing::Values(
        LifetimeCase{"a CA ending in 35 months on the chain", "ca_35m", "admin_35m", {"ca_35m"}, 30, false, false},
        LifetimeCase{"the same CA off the chain", "ca_35m", "admin", {"ca", "ca_35m"}, 30, true, true},
        LifetimeCase{"a CA ending in 36 months and 10 days", "ca_warn", "admin_warn", {"ca_warn"}, 30, true, false},
        LifetimeCase{"the same without a warning period", "ca_warn", "admin_warn", {"ca_warn"}, 0, true, true},
        LifetimeCase{"a root of 20 years on the chain", "root", "admin", {"ca"}, 30, true, true},
        LifetimeCase{"30000 days of warning reach past every end", "ca", "admin", {"ca"}, 30000, true, false},
        LifetimeCase{"the administrator certificate itself", "admin", "admin", {"ca"}, 30, true, true}));

// A root is refused for a real revocation in its own CRL but accepted on hold, and partial mode
// leaves CRLs out of this check altogether. The CA check differs on both points.
TEST_F(ValidatorsTest, RootRevocationAcceptsHoldAndIgnoresCrlsInPartialMode)
{
    struct Case {
        const char *what;
        std::vector<std::string> crls;
        bool fullMode;
        ValidationStatus expected;
    } cases[] = {
        {"no CRL", {}, true, Valid},
        {"an empty CRL of the root", {"root_empty"}, true, Valid},
        {"the root on hold in its own CRL", {"root_hold_root"}, true, Valid},
        {"the root revoked in its own CRL", {"root_revoke_root"}, true, Invalid},
        {"a revoking CRL in partial mode", {"root_revoke_root"}, false, Valid},
    };
    for (const Case &c : cases) {
        // The CA table stays empty: the verdict on a root needs no CA.
        use({"root"}, {}, c.crls, c.fullMode);
        EXPECT_EQ(validators.validateRootRevocation(pem("root")), c.expected) << c.what;
    }
    // Invalid is an ordinary verdict here, so it must not reach the reporting callback.
    EXPECT_TRUE(boxes.isEmpty());
}

// Stricter than the root check: a hold counts as a revocation, and partial mode does not switch
// the CRLs off. An entry marked removeFromCRL lifts the refusal again.
TEST_F(ValidatorsTest, CaChainRefusesHoldAndRevocationButNotRemoveFromCrl)
{
    struct Case {
        const char *what;
        std::vector<std::string> roots;
        std::vector<std::string> crls;
        bool fullMode;
        ValidationStatus expected;
    } cases[] = {
        {"chains to the root", {"root"}, {}, true, Valid},
        {"no root", {}, {}, true, Invalid},
        {"another root only", {"other_root"}, {}, true, Invalid},
        {"on hold", {"root"}, {"root_hold_ca"}, true, Invalid},
        {"removed from the CRL", {"root"}, {"root_remove_ca"}, true, Valid},
        {"revoked", {"root"}, {"root_revoke_ca"}, true, Invalid},
        {"revoked, in partial mode too", {"root"}, {"root_revoke_ca"}, false, Invalid},
    };
    for (const Case &c : cases) {
        // The checked CA is itself in the table in each case. The rows without its root are still
        // Invalid, so being listed does not make a CA its own anchor.
        use(c.roots, certificates({"ca"}), c.crls, c.fullMode);
        EXPECT_EQ(validators.validateCaChain(pem("ca")), c.expected) << c.what;
    }

    // The administrator certificate chains through a CA of the table, which
    // is listed twice.
    use({"root"}, casWithAdmin("admin", {"ca", "ca"}));
    EXPECT_EQ(validators.validateCaChain(pem("admin")), Valid);
    // The table now holds the administrator certificate alone. The root is present but the link
    // between them is not.
    use({"root"}, casWithAdmin("admin", {}));
    EXPECT_EQ(validators.validateCaChain(pem("admin")), Invalid) << "its CA is not in the table";
    EXPECT_TRUE(boxes.isEmpty());
}

// The issuer may be in either table, and the CRL may be PEM or DER. A CRL from an unlisted issuer
// is refused without a message.
TEST_F(ValidatorsTest, CrlIssuerMustBeAListedCertificate)
{
    use({"root"}, certificates({"ca"}));
    EXPECT_TRUE(validators.validateCrlIssuer(validationFixture("ca_empty.pem")));
    EXPECT_TRUE(validators.validateCrlIssuer(validationFixture("ca_empty.der")));
    EXPECT_TRUE(validators.validateCrlIssuer(validationFixture("root_empty.pem")));
    EXPECT_FALSE(validators.validateCrlIssuer(validationFixture("other_empty.pem")));
    // The root that issued "ca" is still listed, but the CRL was signed by "ca" itself, so the
    // root cannot stand in for it.
    use({"root"}, {});
    EXPECT_FALSE(validators.validateCrlIssuer(validationFixture("ca_empty.pem")));
    EXPECT_TRUE(boxes.isEmpty());
}

// Compares whole blocks, markers included, so an extra line, a lost line or a changed order fails.
// The labels differ between the checks, even in letter case, and are part of what is compared.
TEST_F(ValidatorsTest, EachCheckWritesOneBlockToTheGlobalLog)
{
    use({"root"}, certificates({"ca"}), {"root_empty"});
    const QString rootText = QString::fromUtf8(pem("root"));
    const QString crlText = QString::fromUtf8(validationFixture("root_empty.pem"));
    const QString caText = QString::fromUtf8(pem("ca"));

    validators.validateRootRevocation(pem("root"));
    EXPECT_EQ(lastOperation(), QStringList({kOperationStartMarker, "ПРОВЕРКА КОРНЕВОГО СЕРТИФИКАТА",
                                            "ВХОДНЫЕ ДАННЫЕ", "Сертификат:\n" + rootText, "CRL:\n" + crlText,
                                            "КОНЕЦ ПРОВЕРКИ КОРНЕВОГО СЕРТИФИКАТА", kOperationEndMarker}));
    validators.validateCaChain(pem("ca"));
    EXPECT_EQ(lastOperation(), QStringList({kOperationStartMarker, "ПРОВЕРКА СЕРТИФИКАТА УЦ", "ВХОДНЫЕ ДАННЫЕ",
                                            "Сертификат:\n" + caText, "Корневой сертификат:\n" + rootText,
                                            "CRL:\n" + crlText, "КОНЕЦ ПРОВЕРКИ СЕРТИФИКАТА УЦ",
                                            kOperationEndMarker}))
        << "the checked CA is not among the untrusted ones";
    // Here the CRL is the input and comes first, followed by the certificates it was tried
    // against: the CA table, then the roots.
    validators.validateCrlIssuer(validationFixture("root_empty.pem"));
    EXPECT_EQ(lastOperation(), QStringList({kOperationStartMarker, "ПРОВЕРКА ПОДПИСИ CRL", "ВХОДНЫЕ ДАННЫЕ",
                                            "CRL:\n" + crlText, "Сертификат УЦ:\n" + caText,
                                            "Корневой Сертификат:\n" + rootText, "КОНЕЦ ПРОВЕРКИ ПОДПИСИ CRL",
                                            kOperationEndMarker}));
}

// Separates a check that fails to run from one that says no. Both return a refusal, but the
// failure also ends the log block with an error line and sends one text to the callback.
TEST_F(ValidatorsTest, ACheckThatCannotRunIsInvalidAndReported)
{
    use({"root"}, certificates({"ca"}), {"root_empty"});
    // The armour lines are those of a certificate while the body cannot be decoded, so the check
    // gets no certificate to judge.
    const QByteArray garbage = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(validators.validateRootRevocation(garbage), Invalid);
    EXPECT_TRUE(lastLine().startsWith("[Ошибка] ")) << "the block ends with the error, without its end line";
    EXPECT_EQ(validators.validateCaChain(garbage), Invalid);
    EXPECT_TRUE(lastLine().startsWith("[Ошибка] "));
    EXPECT_FALSE(validators.validateCrlIssuer("not a CRL"));
    EXPECT_TRUE(lastLine().startsWith("[Ошибка] "));
    // One text per failed call, in call order. The root and CA checks share their wording; the CRL
    // check has its own.
    EXPECT_EQ(boxes, QStringList({"Не удалось проверить надёжность сертификата",
                                  "Не удалось проверить надёжность сертификата", "Не удалось проверить надёжность CRL"}));
}

// The chains as the page registers them, run by the tables.
class TableChecksTest : public ::testing::Test {
protected:
    // The checks are installed once, on empty tables. Rows added later are judged by them when a
    // pass runs.
    TableChecksTest() : validators([this](const QString &text) { boxes << text; })
    {
        validators.installRootChecks(roots);
        validators.installCaChecks(cas);
        validators.installCrlCheck(crls);
        for (CertTableModel *model : {&roots, &cas})
            model->setCheckEnabled(true);
        // A disabled CRL table does not call its validator: its rows would stay in CheckingStatus
        // and the expectations on issuers would fail.
        crls.setCheckEnabled(true);
    }

    // A pass as the page runs one: the snapshot, then the three tables.
    void runPass()
    {
        // The snapshot must be set before the first checkAll, since the checks judge a row against
        // it: a CA needs the roots of the other table, and a CRL needs the issuers of both.
        validators.setSnapshot(snapshotOf(roots, cas, crls, 30, true));
        for (CertTableModel *model : {&cas, &roots}) {
            model->beginChecking();
            model->checkAll();
            model->endChecking();
        }
        crls.beginChecking();
        crls.checkAll();
        crls.endChecking();
    }

    // Status and message of the row holding the certificate.
    std::pair<int, QString> outcome(const CertTableModel &model, const std::string &name) const
    {
        // Searching by thumbprint keeps the expectations independent of where a row stands in its
        // table.
        const QString thumbprint = validationCertificate(name).thumbprint;
        for (int i = 0; i < model.rowCount(); ++i)
            if (model.row(i).certificate.thumbprint == thumbprint)
                return {model.row(i).status, model.row(i).message};
        // ADD_FAILURE records the failure and goes on. The fatal macros return void and cannot be
        // used in a function with a result, so a placeholder pair follows.
        ADD_FAILURE() << name << " is not in the table";
        return {-1, QString()};
    }

    QStringList boxes;
    CertificateValidators validators;
    // Declared before the two certificate tables, which are constructed with it.
    uitest::TestSettings settings;
    CertTableModel roots{settings};
    CertTableModel cas{settings};
    CrlTableModel crls;
};

// Each row fails, or passes, at a different check, and the message tells which one decided. "user"
// is listed in both tables and gets a different message in each.
TEST_F(TableChecksTest, RowsGetTheStatusAndMessageOfTheDecidingCheck)
{
    for (const char *name : {"root", "user", "expired_root"})
        roots.addFromFile(validationFixturePath(std::string(name) + ".pem"), false);
    // The one row with the token serial, so the administrator chain runs through "ca_35m". The
    // later "admin" is read from a file and has no such role.
    cas.addCertificate(validationCertificate("admin_35m", kAdminSerial), true);
    for (const char *name : {"ca_35m", "ca_warn", "user", "admin"})
        cas.addFromFile(validationFixturePath(std::string(name) + ".pem"), false);
    crls.addFromFile(validationFixturePath("root_revoke_ca.pem"));
    crls.addFromFile(validationFixturePath("other_empty.pem"));
    runPass();

    struct Expected {
        const CertTableModel *model;
        std::string name;
        int status;
        QString message;
    } expected[] = {
        {&roots, "root", Valid, ""},
        {&roots, "user", Invalid, "Сертификат не корневой"},
        {&roots, "expired_root", Invalid, "Срок действия сертификата истёк или еще не наступил"},
        {&cas, "admin_35m", Valid, ""},
        {&cas, "ca_35m", Expiring, "Срок действия сертификата из цепочки истечет ранее чем через 3 года"},
        {&cas, "ca_warn", Valid, ""},
        {&cas, "user", Invalid, "Не УЦ сертификат"},
        // Issued by a CA that neither table lists.
        {&cas, "admin", Invalid,
         "Не удаётся построить цепочку доверия до какого-либо корневого сертификата, или сертификат отозван"},
    };
    // "ca_35m" is Expiring because it is on the administrator chain, while "admin_35m" below it
    // stays Valid. "ca_warn" ends within the warning period too, but is off the chain and gets no
    // warning.
    for (const Expected &e : expected) {
        const auto [status, message] = outcome(*e.model, e.name);
        EXPECT_EQ(status, e.status) << e.name;
        EXPECT_EQ(message, e.message) << e.name;
    }
    EXPECT_FALSE(roots.allValid());
    EXPECT_FALSE(cas.allValid());
    ASSERT_EQ(crls.rowCount(), 2);
    EXPECT_EQ(crls.row(0).status, CrlTableModel::IssuerKnown);
    EXPECT_EQ(crls.row(1).status, CrlTableModel::IssuerMissing);
    EXPECT_EQ(crls.row(1).message, "Добавьте сертификат издателя CRL");
    EXPECT_TRUE(boxes.isEmpty());
}

// The CA ends in 36 months and 10 days, with 30 warning days: long enough for the lifetime, too
// short for the warning period. The row shows a message, and the table still counts as valid.
TEST_F(TableChecksTest, AWarningDoesNotBlockAStart)
{
    roots.addFromFile(validationFixturePath("root.pem"), false);
    cas.addCertificate(validationCertificate("admin_warn", kAdminSerial), true);
    cas.addFromFile(validationFixturePath("ca_warn.pem"), false);
    runPass();
    const auto [status, message] = outcome(cas, "ca_warn");
    EXPECT_EQ(status, Warning);
    EXPECT_EQ(message, "Скоро этот сертификат нельзя будет использовать для инициализации");
    EXPECT_TRUE(cas.allValid());
}

TEST_F(TableChecksTest, AChainThatCannotBeBuiltMakesEveryRowInvalid)
{
    // The administrator certificate's CA is missing: the lifetime checks
    // cannot tell its chain and fail for every row they reach.
    roots.addFromFile(validationFixturePath("root.pem"), false);
    cas.addCertificate(validationCertificate("admin", kAdminSerial), true);
    runPass();
    // The gap is in the CA table, yet it is the root's row that is examined: a failing lifetime
    // check turns even a sound root Invalid.
    const auto [status, message] = outcome(roots, "root");
    EXPECT_EQ(status, Invalid);
    // Only the fixed beginning is compared; the text of the error itself follows it.
    EXPECT_TRUE(message.startsWith("При проверке сертификата произошла критическая ошибка: ")) << message.toStdString();
}

}  // namespace
