// vl_demo_tokens: the simulated tokens and the bank's demo PKI a fresh
// workstation starts with (scripts/run.sh), and which the workstation's own
// process tests use. Test material, made as the workflow tests make theirs
// (testing/tokens/token_fixtures.h): nothing here is a real bank's.
//
//   vl_demo_tokens [--database SQLITE_FILE [--user-tokens N]] [--demo-folder DIR]
//                  [--add-user-tokens N]
//   vl_demo_tokens --answer-admin-request REQUEST_FILE
//
// With --database, on the bus that VLTOKEN_BUS names, when it holds no token yet:
//   - the administrator token "RuvevInit", ready for use: its key pair
//     generated on the token, its certificate issued by the demo CA (below
//     the demo root, both made by openssl) and imported, the user PIN
//     12345678;
//   - N (default 3) user tokens of the supported model that verify firmware
//     images signed by the demo firmware key;
//   - the demo root and CA certificates in the database's Certificates
//     table (types 3 and 4), so the initialisation page lists them; a
//     database that lists them already (the first run on another bus) keeps
//     its rows. The administrator certificate goes in when the workstation
//     first initialises a token with it, as every administrator's does.
// A bus that already holds tokens is left as it is (exit 0).
// With --demo-folder, the folder of what an operator loads (demo_folder.h):
// made when missing, its expiring CRLs renewed.
// With --add-user-tokens, N more user tokens like those above on the bus,
// whatever it holds, serials following the demo user tokens' (0B0D0001 up);
// scripts/add-demo-tokens.sh runs it.
// With --answer-admin-request, the demo CA answers the administrator token's
// request as the bank's CA does in the workstation tests
// (testing/workstation/bank_ca.h), the certificate valid until the demo
// CA's own ends: it goes beside the request as ruvevInitCertificate.pem,
// and its path, alone, is the standard output (what it is, on standard
// error). scripts/answer-admin-request.sh runs it.
#include "platform/tokenbus/token_bus.h"
#include "testing/program/demo_folder.h"
#include "testing/program/demo_pki_database.h"
#include "testing/tokens/private_token_bus.h"
#include "testing/tokens/token_fixtures.h"
#include "testing/workstation/bank_ca.h"
#include "token/certificate.h"
#include "token/certificate_fields.h"
#include "token/classes/admin_token.h"
#include "token/engine_startup.h"
#include "token/pkcs11_module.h"
#include "token/token_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr char kAdminBusSerial[] = "0A0D0001";
// Demo user tokens are 0B0D0001, 0B0D0002, ...
constexpr char kUserSerialPrefix[] = "0B0D";
constexpr unsigned long kLastUserNumber = 0xFFFF;
constexpr char kDemoCaHost[] = "ca.bank.local";
// The initialisation refuses an administrator certificate that ends within
// the 36 months of the certificates it issues (plus the warning period):
// ten years keep the demo workstation usable for years after its first run.
constexpr int kDemoAdminCertificateDays = 3650;
constexpr char kAnswerFileName[] = "ruvevInitCertificate.pem";

void recordDemoPki(const std::string &database)
{
    vlprogramtest::recordCertificates(database, {{vltokentest::fixtureCertificate("root.pem"), RootCert},
                                                 {vltokentest::fixtureCertificate("ca.pem"), CaCert}});
}

void makeAdminToken(tokenbus::Bus &bus)
{
    tokenbus::TokenSpec spec;
    spec.serial = kAdminBusSerial;
    spec.label = "RuvevInit";
    const tokenbus::TokenState state = bus.createToken(spec);
    AdminToken admin(state.slot, vltokentest::decimalSerial(state.serial));
    vltokentest::prepareAdminToken(admin, "A", "12345678", kDemoAdminCertificateDays);
}

// The number of the last demo user token on the bus, 0 when none.
unsigned long lastUserNumber(tokenbus::Bus &bus)
{
    unsigned long last = 0;
    for (const tokenbus::TokenState &token : bus.tokens())
        if (token.serial.rfind(kUserSerialPrefix, 0) == 0)
            last = std::max(last, std::stoul(token.serial.substr(4), nullptr, 16));
    return last;
}

// User tokens of the supported model that verify firmware images signed by
// the demo firmware key, numbered on from the last on the bus.
std::vector<tokenbus::TokenState> makeUserTokens(tokenbus::Bus &bus, int count)
{
    const unsigned long first = lastUserNumber(bus) + 1;
    if (first + static_cast<unsigned long>(count) - 1 > kLastUserNumber)
        throw std::runtime_error("the bus has no serials left for demo user tokens");
    const std::string key = vltokentest::firmwareVerificationKey();
    const std::size_t colon = key.find(':');
    const QByteArray params = QByteArray::fromHex(QByteArray::fromStdString(key.substr(0, colon)));
    const QByteArray value = QByteArray::fromHex(QByteArray::fromStdString(key.substr(colon + 1)));
    std::vector<tokenbus::TokenState> made;
    for (unsigned long number = first; number < first + static_cast<unsigned long>(count); ++number) {
        tokenbus::TokenSpec spec;
        spec.serial = kUserSerialPrefix + QString::asprintf("%04lX", number).toStdString();
        spec.verificationKeyParams.assign(params.begin(), params.end());
        spec.verificationKeyValue.assign(value.begin(), value.end());
        made.push_back(bus.createToken(spec));
    }
    return made;
}

// The demo CA's certificate for the request in the file, written beside it
// whole or not at all; returns its path.
std::string answerAdminRequest(const std::string &requestFile)
{
    vlworkstationtest::BankCa ca;
    const std::string certificate = ca.issueForCaLifetime(vltest::readFile(requestFile));
    const QString path = QFileInfo(QString::fromStdString(requestFile)).absoluteDir().filePath(kAnswerFileName);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(certificate.data(), static_cast<qint64>(certificate.size())) !=
            static_cast<qint64>(certificate.size()) ||
        !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    const QString until = certificateNotAfter(QByteArray::fromStdString(certificate)).toUTC().toString(Qt::ISODate);
    std::cerr << "The demo CA answered the request " << requestFile << " as a bank's CA would: a certificate valid "
              << "until " << until.toStdString() << ", when the demo CA's own ends (demo material, no bank's). "
              << "Write it onto the administrator token on the page \"Подготовка токена Администратора\":\n";
    return path.toStdString();
}

int usage()
{
    std::cerr << "usage: vl_demo_tokens [--database SQLITE_FILE [--user-tokens N]] [--demo-folder DIR]\n"
                 "                      [--add-user-tokens N]\n"
                 "       vl_demo_tokens --answer-admin-request REQUEST_FILE\n"
                 "  (the bus comes from VLTOKEN_BUS)\n";
    return 2;
}

// A count given on the command line; -1 for anything but a decimal number.
int countArgument(const std::string &text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(text);
}

void addUserTokens(int count)
{
    const auto bus = tokenbus::Bus::openFromEnvironment();
    for (const tokenbus::TokenState &token : makeUserTokens(*bus, count))
        std::cout << "Added the user token " << token.serial << " (" << tokenbus::decimalSerial(token.serial)
                  << " in the workstation's window)\n";
}

void makeDemoTokens(const std::string &database, int userTokens)
{
    const auto bus = tokenbus::Bus::openFromEnvironment();
    if (!bus->tokens().empty()) {
        std::cout << "The token bus " << bus->dir() << " already holds tokens: left as they are\n";
        return;
    }
    tokensettings::set(tokensettings::Key::CaHost, kDemoCaHost);
    loadEngine();
    initializePkcs11();
    makeAdminToken(*bus);
    makeUserTokens(*bus, userTokens);
    finalizePkcs11();
    // Certificates with GOST keys are read through the engine.
    recordDemoPki(database);
    unloadEngine();
    std::cout << "Made the demo administrator token and " << userTokens << " user tokens on " << bus->dir()
              << ", and put the demo root and CA into " << database << "\n";
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    std::string database, demoFolder, request;
    int userTokens = 3;
    int addedUserTokens = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--database" && i + 1 < argc)
            database = argv[++i];
        else if (argument == "--user-tokens" && i + 1 < argc)
            userTokens = countArgument(argv[++i]);
        else if (argument == "--demo-folder" && i + 1 < argc)
            demoFolder = argv[++i];
        else if (argument == "--add-user-tokens" && i + 1 < argc)
            addedUserTokens = countArgument(argv[++i]);
        // Alone: its standard output is the certificate's path.
        else if (argument == "--answer-admin-request" && i + 1 < argc && argc == 3)
            request = argv[++i];
        else
            return usage();
    }
    if ((database.empty() && demoFolder.empty() && addedUserTokens == 0 && request.empty()) || userTokens < 0 ||
        addedUserTokens < 0)
        return usage();
    try {
        if (!request.empty())
            std::cout << answerAdminRequest(request) << "\n";
        if (!database.empty())
            makeDemoTokens(database, userTokens);
        if (addedUserTokens > 0)
            addUserTokens(addedUserTokens);
        if (!demoFolder.empty())
            for (const std::string &file : vlprogramtest::fillDemoFolder(demoFolder))
                std::cout << "Made " << file << "\n";
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "vl_demo_tokens: " << e.what() << "\n";
        return 1;
    }
}
