/*
 * Turns a CRL's issuer chain into the DER values stored beside the CRL on a token, and picks the
 * trusted-root handle it refers to. The chain runs from the issuer up to the root, so the root is
 * taken off its end and the rest is written in reverse.
 */
#include "token/crl_token_chain.h"

#include "token/certificate_chain.h"
#include "token/openssl_support.h"
#include "token/pem_der.h"

#include <stdexcept>

namespace {

CertificateList pemTexts(const std::vector<Certificate> &certificates)
{
    CertificateList texts;
    texts.reserve(certificates.size());
    for (const Certificate &certificate : certificates)
        texts.push_back(certificate.rawData.toUtf8());
    return texts;
}

}  // namespace

CrlIssuerChainDer crlIssuerChainDer(const QByteArray &crl, const std::vector<Certificate> &roots,
                                    const std::vector<Certificate> &caCertificates)
{
    X509StackPtr chain = buildCrlIssuerChain(crl, pemTexts(roots), pemTexts(caCertificates));
    if (!chain || sk_X509_num(chain.get()) < 1)
        throw std::runtime_error("Can't build cert chain for crl");

    CrlIssuerChainDer result;
    // Popping passes ownership of the root to us and leaves only the intermediates in the stack.
    X509Ptr root(sk_X509_pop(chain.get()));
    result.rootDer = toByteArray(toDer(root.get(), i2d_X509));
    // With issuer, CA and root, the CA at index 1 is written first and then the issuer at index 0.
    for (int i = sk_X509_num(chain.get()) - 1; i >= 0; --i)
        result.intermediatesDer += toByteArray(toDer(sk_X509_value(chain.get(), i), i2d_X509));
    return result;
}

unsigned long trustedRootObjectForCrl(const std::vector<unsigned long> &foundHandles)
{
    if (foundHandles.empty())
        throw std::runtime_error("Can't find trusted root object for crl");
    return foundHandles.front();
}
