/*
 * Turns what a run left on a token, in the database, on the printer and in the logs into
 * GoogleTest expectations. Token state is fetched through the helpers of run_judges.h, and
 * database rows are cut out of the client's text output at line ends and '|'. The codes that
 * expectEnvelopes() collects from the text of printedText() can be handed to expectLogsHoldNone().
 * Overloads that lack an administrator certificate or a database take the current InitProcess's. A
 * failed ASSERT leaves only the helper it stands in, so the calling test goes on.
 */
#include "workflows/tests/run_expectations.h"

#include "testing/init_run/init_process.h"
#include "testing/temp_dir.h"
#include "testing/tokens/token_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

namespace workflowstest {

namespace {

// Empty text gives no lines, so a query without rows becomes an empty vector; a final newline adds
// no empty line.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Empty fields in the middle are kept, but one after a final '|' is lost: "a||b" gives three
// fields, "a|" only one. A newline in the row stays in its field.
std::vector<std::string> fields(const std::string &row)
{
    std::vector<std::string> out;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, '|');)
        out.push_back(field);
    return out;
}


}  // namespace

QStringList logTexts(const ActionLog &log)
{
    // Matches a stamp such as "[12:34:56:789] " at the start only, so similar text later in an
    // entry stays.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\] "));
    QStringList texts;
    for (QString line : log.lines())
        texts << line.remove(stamp);
    return texts;
}

void expectFullyInitialised(const std::string &busSerial, const QByteArray &listText, int crls)
{
    expectFullyInitialised(busSerial, listText, crls, vlinittest::InitProcess::current().adminCertificate());
}

void expectFullyInitialised(const std::string &busSerial, const QByteArray &listText, int crls,
                            const QString &adminCertificate)
{
    const TokenObjects objects = tokenObjects(busSerial);
    // Stops here on any other count, since the checks below index the first and second key id.
    ASSERT_EQ(objects.publicKeyIds.size(), 2u) << objects.listing;
    EXPECT_EQ(objects.publicKeyLabels, (std::vector<std::string>{"PublicKeyPrimary", "PublicKeyTransport"}));
    std::vector<std::string> keyIds = objects.publicKeyIds, certificateIds = objects.certificateIds;
    // The tool may list keys and certificates in different orders. Sorting makes the two lists
    // comparable and puts the "02" id before the "03" one.
    std::sort(keyIds.begin(), keyIds.end());
    std::sort(certificateIds.begin(), certificateIds.end());
    EXPECT_EQ(keyIds, certificateIds) << objects.listing;
    EXPECT_EQ(keyIds[0].substr(0, 2), "02");  // primary TLS connection
    EXPECT_EQ(keyIds[1].substr(0, 2), "03");  // transport
    // The trusted root, the intermediate CA and the administrator certificate.
    EXPECT_EQ(objects.certificatesWithoutId, 3) << objects.listing;
    EXPECT_EQ(std::count(objects.dataLabels.begin(), objects.dataLabels.end(), "CRL"), crls) << objects.listing;
    EXPECT_EQ(std::count(objects.dataLabels.begin(), objects.dataLabels.end(), "Business System List"), 1);

    vltest::TempDir dir;
    // The chain is passed to openssl as untrusted, so each certificate must still lead up to the
    // root file.
    vltokentest::writeAdminChainFile(dir.file("chain.pem"), adminCertificate);
    const std::string root = vltokentest::tokenFixturePath("root.pem");
    for (const std::string &id : objects.certificateIds) {
        const std::string verdict = verifyCertificate(readCertificate(busSerial, id), root, dir.file("chain.pem"));
        // openssl verify prints the file name followed by ": OK" for a certificate it accepts;
        // otherwise the whole output becomes the failure message.
        EXPECT_NE(verdict.find(": OK"), std::string::npos) << id << ": " << verdict;
    }
    vltest::writeFile(dir.file("admin.pem"), adminCertificate.toStdString());
    const ToolResult list = verifyCms(readDataObject(busSerial, "Business System List"), dir.file("admin.pem"));
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // Built with an explicit length, so that a zero byte in the list would not cut the comparison
    // short.
    EXPECT_EQ(list.out, std::string(listText.constData(), static_cast<size_t>(listText.size())));

    // A PIN that is merely wrong would give CKR_PIN_INCORRECT, so this error shows the lock
    // itself.
    const ToolResult login =
        pkcs11Tool(busSerial, {"--login", "--pin", vlinittest::kFactoryUserPin, "-O"});
    EXPECT_NE(login.err.find("CKR_PIN_LOCKED"), std::string::npos) << login.out << login.err;
}

void expectPartiallyInitialised(const std::string &busSerial)
{
    // Certificates without an id are left out of the checks, so a token that holds some still
    // passes.
    const TokenObjects objects = tokenObjects(busSerial);
    EXPECT_TRUE(objects.publicKeyIds.empty()) << objects.listing;
    EXPECT_TRUE(objects.certificateIds.empty()) << objects.listing;
    EXPECT_TRUE(objects.dataLabels.empty()) << objects.listing;
    const ToolResult login =
        pkcs11Tool(busSerial, {"--login", "--pin", vlinittest::kFactoryUserPin, "-O"});
    EXPECT_NE(login.err.find("CKR_PIN_LOCKED"), std::string::npos) << login.out << login.err;
}

TokenRows tokenRows(const QString &serial)
{
    return tokenRows(vlinittest::InitProcess::current().database(), serial);
}

TokenRows tokenRows(const vltest::TestDatabase &database, const QString &serial)
{
    const auto query = [&database](const std::string &sql) { return database.query(sql); };
    // A token initialised more than once has several rows under its serial, and the highest Id
    // picks the latest. For an unknown serial MAX gives NULL, which equals nothing, so the queries
    // below find no rows and the result keeps its defaults.
    const std::string token = "(SELECT MAX(Id) FROM Tokens WHERE Serial = '" + serial.toStdString() + "')";
    TokenRows rows;
    const std::vector<std::string> tokenRow =
        fields(query("SELECT Firmware1, Firmware2, Firmware3, Firmware4, ProfilesCount FROM Tokens WHERE Id = " +
                     token + ";"));
    // The query text was split at '|' only, so the last field still carries the line end:
    // "a|b|c|d|5" with its newline ends in "5" plus newline, which is removed here. Without a row
    // the firmware list stays empty.
    if (tokenRow.size() == 5) {
        std::string last = tokenRow[4];
        last.erase(std::remove(last.begin(), last.end(), '\n'), last.end());
        rows.firmware.assign(tokenRow.begin(), tokenRow.begin() + 4);
        rows.profilesCount = last;
    }
    for (const std::string &line : splitLines(query(
             "SELECT c.Type FROM Certificates c JOIN Certificates2Token l ON l.CertId = c.Id WHERE l.TokenId = " +
             token + " ORDER BY c.Type;")))
        rows.certificateTypes.push_back(std::stoi(line));
    // The CASE turns the null test into a plain 't' or 'f', whatever way the client prints a NULL.
    // All rows are counted, but only the first is read for its values.
    const std::vector<std::string> initializations = splitLines(query(
        "SELECT AdminTokenSerial, CASE WHEN AdminCertId IS NULL THEN 't' ELSE 'f' END FROM Initializations "
        "WHERE TokenId = " +
        token + ";"));
    rows.initializations = static_cast<int>(initializations.size());
    if (!initializations.empty()) {
        const std::vector<std::string> row = fields(initializations.front());
        rows.adminSerial = row.at(0);
        rows.adminCertIdIsNull = row.at(1);
    }
    rows.businessSystems = splitLines(query("SELECT BusinessSystemId FROM BusinessSystems2Token WHERE TokenId = " +
                                            token + " ORDER BY BusinessSystemId;"));
    return rows;
}

std::vector<std::string> expectedFirmwareColumns(const std::vector<FirmwareImage> &images)
{
    std::vector<std::string> columns;
    for (const FirmwareImage &image : images)
        columns.push_back(sha256sum(image.fileData));
    // Two images give two hashes and two "NULL" entries, in the form TokenRows::firmware has;
    // hashes past the fourth would be cut off.
    columns.resize(4, "NULL");
    return columns;
}

void expectEnvelopes(const std::string &decodedText, const std::vector<QString> &serials, int perToken,
                     std::set<std::string> *codes)
{
    const std::vector<Envelope> envelopes = checkEnvelopes(decodedText);
    // The loops below index whole groups of perToken envelopes, so the count must be exact: 3
    // tokens with 5 each need 15, in groups starting at 0, 5 and 10.
    ASSERT_EQ(envelopes.size(), serials.size() * static_cast<size_t>(perToken)) << decodedText;
    std::set<std::string> seen;
    for (size_t first = 0; first < envelopes.size(); first += static_cast<size_t>(perToken)) {
        const std::string label = envelopes[first].label;
        // With the exact count, labels that do not repeat and a known serial in each, no token can
        // be missing, provided the serials differ.
        EXPECT_TRUE(seen.insert(label).second) << label << " printed twice";
        // The serial follows the label's first three characters.
        EXPECT_NE(std::find(serials.begin(), serials.end(), QString::fromStdString(label.substr(3))), serials.end())
            << label;
        for (int i = 0; i < perToken; ++i) {
            const Envelope &envelope = envelopes[first + static_cast<size_t>(i)];
            EXPECT_EQ(envelope.label, label) << "envelopes of two tokens interleave";
            EXPECT_EQ(envelope.profile, i + 1) << label;
            EXPECT_TRUE(envelope.pinMatches) << label << " profile " << envelope.profile;
            EXPECT_TRUE(envelope.pukMatches) << label << " profile " << envelope.profile;
        }
    }
    if (codes) {
        // Only the digits are captured, so codes holds bare PINs and PUKs without their prefixes.
        static const QRegularExpression code(QStringLiteral("(?:PIN|PUK):(\\d+)"));
        auto matches = code.globalMatch(QString::fromStdString(decodedText));
        while (matches.hasNext())
            codes->insert(matches.next().captured(1).toStdString());
    }
}

std::string printedText()
{
    std::string bytes;
    // IBM866 has one byte per character, so joining the documents before decoding cannot split
    // one.
    for (const spooler::SpooledDocument &document : vlinittest::InitProcess::current().spooler().documents())
        bytes += document.data;
    return decodeIbm866(bytes);
}

void expectLogsHoldNone(const std::set<std::string> &secrets)
{
    // A code inside a longer number is no code: a random 6-digit PIN now
    // and then stands inside a token's 10-digit serial, which logs name.
    std::vector<std::pair<std::string, QRegularExpression>> patterns;
    // The digit guards let 123456 match in "PIN 123456." but not in "0001234567".
    for (const std::string &secret : secrets)
        patterns.emplace_back(secret, QRegularExpression(QStringLiteral("(?<![0-9])%1(?![0-9])")
                                                             .arg(QRegularExpression::escape(QString::fromStdString(secret)))));
    QDirIterator files(QString::fromStdString(vlinittest::InitProcess::logsDir()), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that cannot be read must fail the check, as it would otherwise pass for one
        // without codes.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QString content = QString::fromUtf8(file.readAll());
        for (const auto &[secret, pattern] : patterns)
            EXPECT_FALSE(content.contains(pattern)) << file.fileName().toStdString() << " holds " << secret;
    }
}

}  // namespace workflowstest
