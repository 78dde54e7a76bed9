/*
 * Builds and verifies certificate chains with OpenSSL. The trusted list becomes a store and the
 * untrusted list a stack; verifyWithStore runs the check, and buildChain copies the resulting
 * chain out of the context. The two public chain builders differ in where the starting certificate
 * comes from: one is given it, the other looks it up by the CRL's issuer name. Smart pointers hold
 * the OpenSSL objects, so an exception on the way frees them.
 */
#include "token/certificate_chain.h"

#include "token/exceptions.h"
#include "token/openssl_io.h"
#include "token/openssl_support.h"

#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

// Forgives a purpose failure of a certificate whose extended key usage
// allows any usage; OpenSSL reports all usages when the extension is absent.
int forgivePurposeOfAnyUsage(int ok, X509_STORE_CTX *context)
{
    // OpenSSL also calls this for certificates that passed and for other errors; its own verdict
    // stands for those.
    if (X509_STORE_CTX_get_error(context) != X509_V_ERR_INVALID_PURPOSE)
        return ok;
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context);
    // The error depth is the index in the chain of the certificate being judged: 0 is the one
    // under verification, higher numbers lie nearer the root.
    X509 *certificate = chain ? sk_X509_value(chain, X509_STORE_CTX_get_error_depth(context)) : nullptr;
    if (!certificate)
        return 0;
    if (X509_get_extended_key_usage(certificate) & XKU_ANYEKU) {
        // Returning 1 lets the verification go on but does not clear the error. Left in place, it
        // could be read as a purpose failure again in a later call.
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    return ok;
}

X509StackPtr buildChain(const CertificateList &trusted, const CertificateList &untrusted,
                        X509 *certificate, bool keepRoot)
{
    X509StorePtr store = makeX509Store(trusted);
    X509StackPtr stack = makeX509Stack(untrusted);
    // The context refers to the store, the stack and the certificate without owning them. `result`
    // is declared after the first two and so is destroyed before them.
    VerificationResult result =
        verifyWithStore(store.get(), certificate, stack.get(), true, X509_PURPOSE_CRL_SIGN);
    if (!result.valid)
        return nullptr;
    // get1 takes a reference to each certificate, so the chain outlives the context.
    X509StackPtr chain(X509_STORE_CTX_get1_chain(result.context.get()));
    if (!chain)
        throw OpenSslException("X509_STORE_CTX_get1_chain");
    if (!keepRoot && sk_X509_num(chain.get()) > 0)
        X509_free(sk_X509_pop(chain.get()));
    return chain;
}

}  // namespace

X509StorePtr makeX509Store(const CertificateList &certificates)
{
    startWithCleanOpenSslErrors();
    X509StorePtr store(X509_STORE_new());
    if (!store)
        throw OpenSslException("X509_STORE_new");
    for (const QByteArray &bytes : certificates) {
        X509Ptr certificate = readCertificate(bytes);
        // The store takes its own reference.
        if (X509_STORE_add_cert(store.get(), certificate.get()) != 1)
            throw OpenSslException("X509_STORE_add_cert");
    }
    return store;
}

X509StackPtr makeX509Stack(const CertificateList &certificates)
{
    startWithCleanOpenSslErrors();
    X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        throw OpenSslException("sk_X509_new_null");
    for (const QByteArray &bytes : certificates) {
        X509Ptr certificate = readCertificate(bytes);
        // sk_X509_push returns the new number of elements, so zero or less is a failure. Ownership
        // is given up only after success; until then the smart pointer frees the certificate if
        // this throws.
        if (sk_X509_push(stack.get(), certificate.get()) <= 0)
            throw OpenSslException("sk_X509_push");
        certificate.release();  // now the stack's
    }
    return stack;
}

// The returned context still points to the store, the certificate and the untrusted stack, so the
// caller must keep all three alive while using it. A certificate that fails is reported through
// `valid`; exceptions are for a context that cannot be set up.
VerificationResult verifyWithStore(X509_STORE *store, X509 *certificate, STACK_OF(X509) *untrusted,
                                   bool withPurpose, int purpose)
{
    startWithCleanOpenSslErrors();
    VerificationResult result;
    result.context.reset(X509_STORE_CTX_new());
    if (!result.context)
        throw OpenSslException("X509_STORE_CTX_new");
    if (X509_STORE_CTX_init(result.context.get(), store, certificate, untrusted) != 1)
        throw OpenSslException("X509_STORE_CTX_init");
    if (withPurpose) {
        X509_STORE_CTX_set_purpose(result.context.get(), purpose);
        X509_STORE_CTX_set_verify_cb(result.context.get(), forgivePurposeOfAnyUsage);
    }
    // Only 1 means verified: 0 is a failed check and a negative value an error, and both give
    // false.
    result.valid = X509_verify_cert(result.context.get()) == 1;
    return result;
}

X509Ptr findIssuerCertificate(const QByteArray &crl, const CertificateList &certificates)
{
    X509CrlPtr object = readCrl(crl);
    const X509_NAME *issuer = X509_CRL_get_issuer(object.get());
    if (!issuer)
        throw OpenSslException("X509_CRL_get_issuer");
    for (const QByteArray &bytes : certificates) {
        X509Ptr candidate = readCertificate(bytes);
        const X509_NAME *subject = X509_get_subject_name(candidate.get());
        if (!subject)
            throw OpenSslException("X509_get_subject_name");
        // Only names are compared here, not keys or signatures, so of two certificates with the
        // same subject the earlier in the list is returned.
        if (X509_NAME_cmp(subject, issuer) == 0)
            return candidate;
    }
    return nullptr;
}

X509StackPtr buildCertificateChain(const CertificateList &trusted, const CertificateList &untrusted,
                                   const QByteArray &certificate, bool keepRoot)
{
    X509Ptr object = readCertificate(certificate);
    return buildChain(trusted, untrusted, object.get(), keepRoot);
}

X509StackPtr buildCrlIssuerChain(const QByteArray &crl, const CertificateList &trusted,
                                 const CertificateList &untrusted)
{
    X509Ptr issuer = findIssuerCertificate(crl, trusted);
    if (!issuer)
        issuer = findIssuerCertificate(crl, untrusted);
    if (!issuer)
        throw std::runtime_error("Can't find CRL issuer cert");
    // The issuer found is itself verified against both lists, even when it came from the trusted
    // one. An issuer that does not verify gives null, while one that is not found throws above, so
    // callers have both cases to handle.
    return buildChain(trusted, untrusted, issuer.get(), true);
}
