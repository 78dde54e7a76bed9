#pragma once
// Checks of what a run left behind, shared by the end-to-end programs
// (GoogleTest expectations; see run_judges.h for the judges they ask).
#include "files/firmware_image.h"
#include "services/action_log.h"
#include "testing/test_databases.h"
#include "workflows/tests/run_judges.h"

#include <QString>
#include <QStringList>

#include <set>
#include <string>
#include <vector>

namespace workflowstest {

// A log's entries without their time stamps (markers stay as they are).
QStringList logTexts(const ActionLog &log);

// The token after a full initialisation, through pkcs11-tool and openssl:
// both key pairs with their certificates (matching CKA_IDs) verifying
// through the root and the administrator certificate, the CA certificates,
// `crls` CRL objects, the signed list holding `listText`, and the factory
// user PIN locked.
void expectFullyInitialised(const std::string &busSerial, const QByteArray &listText, int crls);
// The same where the administrator certificate is not the InitProcess's
// (a workstation of another test library).
void expectFullyInitialised(const std::string &busSerial, const QByteArray &listText, int crls,
                            const QString &adminCertificate);
// After a partial one: no key pairs, no certificates with an id, no list,
// and the factory user PIN locked.
void expectPartiallyInitialised(const std::string &busSerial);

// The database's rows of the token's latest initialisation: its firmware
// hashes (sha256sum of each image), 5 profiles, the certificate types
// linked to it, its Initializations row and its business systems.
struct TokenRows {
    std::vector<std::string> firmware;         // Firmware1 .. Firmware4, "NULL" when empty
    std::string profilesCount;
    std::vector<int> certificateTypes;         // ascending
    std::string adminSerial;                   // "NULL" for a partial run
    std::string adminCertIdIsNull;             // "t" or "f"
    std::vector<std::string> businessSystems;  // thumbprints, ascending
    int initializations = 0;                   // rows for the token
};
TokenRows tokenRows(const QString &serial);
TokenRows tokenRows(const vltest::TestDatabase &database, const QString &serial);
std::vector<std::string> expectedFirmwareColumns(const std::vector<FirmwareImage> &images);

// The printed envelopes: for each of the tokens, in whatever order they
// finished, `perToken` envelopes one after another, numbered 1 .. perToken,
// every code matching the bus. Adds the printed codes to `codes` (for
// looking for them where they must not be).
void expectEnvelopes(const std::string &decodedText, const std::vector<QString> &serials, int perToken,
                     std::set<std::string> *codes = nullptr);
// The text of every document the file spooler finished, in order, decoded.
std::string printedText();

// No file under "logs" beside the program holds any of the texts.
void expectLogsHoldNone(const std::set<std::string> &secrets);

}  // namespace workflowstest
