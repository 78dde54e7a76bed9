#pragma once
// The folder of what an operator loads on the demo workstation, made beside
// the program by the first run (scripts/run.sh, as "demo"): the demo root
// and CA certificates, a current CRL of each, a firmware image signed by the
// demo firmware key (the demo user tokens accept it) and a signed
// business-system list. Copies of the fixtures the demo tokens were made
// from (testing/tokens/token_fixtures.h); never a private key.
#include <string>
#include <vector>

namespace vlprogramtest {

// The files, by name.
inline const std::vector<std::string> &demoFolderFiles()
{
    static const std::vector<std::string> files{"root.pem", "ca.pem", "root.crl", "ca.crl", "firmware.bin",
                                                "business-systems.cms"};
    return files;
}

// Makes the folder and the files it lacks. A file that is there stays as it
// is, but a CRL whose next update is less than a day away is issued anew by
// its CA (the fixtures keep the keys). Returns a line for each file made.
// Throws std::runtime_error when a file cannot be made, or when the folder's
// CA is no longer the fixtures' one, so that its CRLs cannot be renewed.
std::vector<std::string> fillDemoFolder(const std::string &dir);

// True when the CRL file's next update is less than a day away, or when
// openssl cannot read the file.
bool crlDueForRenewal(const std::string &path);

}  // namespace vlprogramtest
