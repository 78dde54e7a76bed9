#pragma once
// What a CRL object on a user token records about the CRL's issuer: the
// trusted root its chain ends in, and the certificates between the two.
#include "token/certificate.h"

#include <QByteArray>

#include <vector>

struct CrlIssuerChainDer {
    QByteArray rootDer;            // the chain's trust anchor
    QByteArray intermediatesDer;   // DER certificates from just below the root
                                   // down to the CRL's issuer; empty when the
                                   // root issued the CRL
};

// The verified chain of the CRL's issuer among the roots (looked at first)
// and the CA certificates. Throws std::runtime_error "Can't find CRL issuer
// cert" when neither holds the issuer and "Can't build cert chain for crl"
// when its chain does not verify up to one of the roots.
CrlIssuerChainDer crlIssuerChainDer(const QByteArray &crl, const std::vector<Certificate> &roots,
                                    const std::vector<Certificate> &caCertificates);

// The handle of the trusted-root object that a CRL object points to, from
// the result of the search for the chain's root on the token. A CRL whose
// root is not on the token cannot be tied to it: std::runtime_error
// "Can't find trusted root object for crl" rather than a handle of 0.
unsigned long trustedRootObjectForCrl(const std::vector<unsigned long> &foundHandles);
