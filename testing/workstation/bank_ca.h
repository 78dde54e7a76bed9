#pragma once
// The bank's certification authority as the workstation's administrator
// meets it: `openssl ca` with Debian's GOST engine over the token fixtures'
// intermediate CA (ca.pem, ca.key), keeping the request's subject as it
// stands (-preserveDN: without it openssl drops every field its policy does
// not name), copying the request's extensions (copy_extensions = copy) and
// giving each certificate a random serial, so that no two it ever issues
// share one, whichever BankCa issued them.
#include "testing/temp_dir.h"

#include <string>
#include <vector>

namespace vlworkstationtest {

class BankCa {
public:
    // What the issued certificate may do: a CA certificate keeps the
    // request's basic constraints and key usage; an end-entity certificate
    // gets basicConstraints CA:FALSE, which overrides the request's.
    enum class Kind { Ca, EndEntity };

    // A CA database of its own, in a temporary folder.
    BankCa();

    // The certificate (PEM) for the PEM request, valid for `days` days (the
    // CA's default, 1095, when 0). The same request may be answered again,
    // as a CA renews a certificate. Throws std::runtime_error with openssl's
    // message when it refuses.
    std::string issue(const std::string &requestPem, Kind kind = Kind::Ca, int days = 0);
    // The same, valid until the CA's own certificate ends: however long the
    // CA has left, the certificate never outlasts its chain.
    std::string issueForCaLifetime(const std::string &requestPem, Kind kind = Kind::Ca);

    // A request of another workstation: a key pair made by Debian's engine
    // (GOST R 34.10-2012, 256 bits) with the extensions of a CA request.
    static std::string foreignCaRequest();

private:
    // `validity`: openssl ca's options for the end of the certificate.
    std::string issueWith(const std::string &requestPem, Kind kind, const std::vector<std::string> &validity);

    vltest::TempDir dir_;
    int issued_ = 0;
};

}  // namespace vlworkstationtest
