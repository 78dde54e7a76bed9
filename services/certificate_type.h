#pragma once
// What a certificate is for in a token run: the Type column of the
// Certificates table and the key of a token's certificate map (kept in
// ascending order, which is the order the database records them in).
enum CertificateType : int {
    PrimaryTlsCert = 1,  // the user token's primary TLS-connection certificate
    TransportCert = 2,
    RootCert = 3,
    CaCert = 4,
    AdminCert = 5,       // the workstation's administrator certificate
};
