// The small PKI the seed script makes at build time (a root, a CA under it,
// a certificate the CA issued and the CA's CRL), for targets that hold a
// fuzzed certificate or CRL against known good ones.
#pragma once

#include "token/certificate.h"

#include <QByteArray>

namespace fuzzsupport {

struct PkiFixtures {
    QByteArray root, ca, endEntity, crl;  // PEM bytes
    Certificate rootRecord, caRecord;
};

// Loaded once; the engine must already be loaded.
const PkiFixtures &pkiFixtures();

}  // namespace fuzzsupport
