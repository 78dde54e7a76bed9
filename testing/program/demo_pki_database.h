#pragma once
// The demo root and CA in the workstation's SQLite database, where the
// initialisation page lists them from (Certificates, types 3 and 4). The
// first run records them beside every new bus it fills, also into a
// database that holds them from a first run on another bus: rows there are
// kept, never recorded twice.
#include "services/certificate_type.h"
#include "token/certificate.h"

#include <string>
#include <utility>
#include <vector>

namespace vlprogramtest {

// Records each certificate with its type in one transaction, leaving alone
// one the database holds already (the same thumbprint and type). Throws
// std::runtime_error, saying why, when the database cannot take them; it
// makes no database where there is none.
void recordCertificates(const std::string &database,
                        const std::vector<std::pair<Certificate, CertificateType>> &certificates);

}  // namespace vlprogramtest
