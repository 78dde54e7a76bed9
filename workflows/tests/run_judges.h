#pragma once
// What a finished initialisation left behind, as programs nobody here wrote
// see it: OpenSC's pkcs11-tool on the token, openssl with Debian's GOST
// engine on its certificates and its signed list, iconv and python's
// hashlib on the printed envelopes, the database's own client on the rows.
#include "files/firmware_image.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace workflowstest {

// pkcs11-tool with our token module on the token's slot (on the bus VLTOKEN_BUS
// names), in another process.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ToolResult pkcs11Tool(const std::string &busSerial, const std::vector<std::string> &args);

// The objects pkcs11-tool lists on a token without logging in.
struct TokenObjects {
    std::vector<std::string> publicKeyIds;         // in listing order
    std::vector<std::string> publicKeyLabels;
    std::vector<std::string> certificateIds;       // certificates with a CKA_ID
    int certificatesWithoutId = 0;                 // CA certificates and trusted roots
    std::vector<std::string> dataLabels;           // "CRL", "Business System List"
    std::string listing;
};
TokenObjects tokenObjects(const std::string &busSerial);

// A data object's or a certificate's value (DER), read by pkcs11-tool.
QByteArray readDataObject(const std::string &busSerial, const std::string &label);
QByteArray readCertificate(const std::string &busSerial, const std::string &id);

// `openssl verify -CAfile root -untrusted chain` of a DER certificate: its output.
std::string verifyCertificate(const QByteArray &der, const std::string &rootFile, const std::string &chainFile);
// `openssl cms -verify -purpose any` of a DER CMS message, trusting the
// root and the intermediate CA, the signer's certificate given by -certfile;
// the content on success, with the exit code.
ToolResult verifyCms(const QByteArray &der, const std::string &signerCertificateFile);

// One printed envelope as check_envelopes.py reads it from the decoded text.
struct Envelope {
    std::string label;
    int profile = 0;
    bool pinMatches = false;
    bool pukMatches = false;
};
// The bytes decoded with `iconv -f IBM866`.
std::string decodeIbm866(const std::string &bytes);
// The envelopes of the decoded text, in print order, checked against the bus.
std::vector<Envelope> checkEnvelopes(const std::string &decodedText);

// `sha256sum` of the image file's bytes.
std::string sha256sum(const QByteArray &bytes);

}  // namespace workflowstest
