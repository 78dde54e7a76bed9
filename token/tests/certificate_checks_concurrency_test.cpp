// The certificate and CRL checks run on worker threads at once (the
// initialisation page checks its CA, root and CRL tables in parallel): each
// thread must get the answers a single thread gets.
#include "token/certificate.h"
#include "token/certificate_chain.h"
#include "token/certificate_checks.h"
#include "token/crl_selection.h"

#include "token/tests/engine_environment.h"
#include "token/tests/pki_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

::testing::Environment *const kEngine = ::testing::AddGlobalTestEnvironment(new pkitest::EngineEnvironment);

QByteArray f(const char *name)
{
    return pkitest::fixture(name);
}

TEST(CertificateChecks, ThreadsCheckingAtOnceGetTheSingleThreadAnswers)
{
    const CertificateList roots = {f("root.pem")};
    const CertificateList cas = {f("ca.pem"), f("ca2.pem")};
    const std::vector<QByteArray> crls = {f("ca_crl.pem")};
    const std::vector<QByteArray> allCrls = {f("ca_crl_t1.pem"), f("root_b_crl.pem"), f("ca_crl_t3.pem")};
    const QString thumbprint = Certificate::fromFileData(f("ee_good.pem")).thumbprint;

    // One round of every kind of check; true when each answer is the expected one.
    auto round = [&] {
        bool ok = Certificate::fromFileData(f("ee_good.pem")).thumbprint == thumbprint;
        ok = ok && isRootCertificate(roots[0]) && isCaCertificate(cas[0]);
        ok = ok && verifyCertificateChain(f("ee_good.pem"), roots, cas, crls, false);
        ok = ok && !verifyCertificateChain(f("ee_hold.pem"), roots, cas, crls, false);
        ok = ok && verifyCertificateChain(f("ee_hold.pem"), roots, cas, crls, true);
        ok = ok && isCrlSignedByKnownCertificate(crls[0], cas);
        ok = ok && !isCrlSignedByKnownCertificate(f("root_crl.pem"), {f("root_a_other.pem")});
        const X509StackPtr chain = buildCrlIssuerChain(f("ca2_crl.pem"), roots, cas);
        ok = ok && chain && sk_X509_num(chain.get()) == 3;
        ok = ok && latestCrlPerIssuer(allCrls).size() == 2;
        return ok;
    };
    ASSERT_TRUE(round());

    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ++ready;
            while (ready < kThreads) {
            }
            for (int i = 0; i < kRounds; ++i) {
                try {
                    if (!round())
                        ++wrong;
                } catch (...) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
