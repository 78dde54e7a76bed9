/*
 * Loads four PEM files through dataFile and parses the root and the CA into Certificate records as
 * well.
 */
#include "fuzz/support/pki_fixtures.h"

#include "fuzz/support/fuzz_data.h"

namespace fuzzsupport {

namespace {

QByteArray bytesOf(const char *name) {
    const std::vector<unsigned char> bytes = dataFile(name);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
}

}  // namespace

const PkiFixtures &pkiFixtures() {
    // Built on the first call, not at static start-up, which lets the caller load the engine
    // first; later calls return the same object.
    static const PkiFixtures fixtures = [] {
        PkiFixtures f;
        f.root = bytesOf("root.pem");
        f.ca = bytesOf("ca.pem");
        f.endEntity = bytesOf("ee_good.pem");
        f.crl = bytesOf("ca_crl.pem");
        f.rootRecord = Certificate::fromFileData(f.root);
        f.caRecord = Certificate::fromFileData(f.ca);
        return f;
    }();
    return fixtures;
}

}  // namespace fuzzsupport
