/*
 * Picks the newest CRL of each issuer by sorting. Ordering by issuer name and then by lastUpdate
 * puts an issuer's CRLs side by side with the newest last, so one pass that keeps the end of each
 * run is enough. A single CRL that cannot be read throws and ends the whole selection.
 */
#include "token/crl_selection.h"

#include "token/openssl_io.h"
#include "token/openssl_values.h"

#include <algorithm>

namespace {

struct ReadCrl {
    QByteArray bytes;
    X509CrlPtr crl;
    QDateTime lastUpdate;

    // The name belongs to crl and is valid only as long as this entry holds it.
    const X509_NAME *issuer() const { return X509_CRL_get_issuer(crl.get()); }
};

}  // namespace

std::vector<QByteArray> latestCrlPerIssuer(const std::vector<QByteArray> &crls)
{
    // Each CRL is read once up front instead of once per comparison.
    std::vector<ReadCrl> sorted;
    sorted.reserve(crls.size());
    for (const QByteArray &bytes : crls) {
        X509CrlPtr crl = readCrl(bytes);
        const QDateTime lastUpdate = asn1TimeToDateTime(X509_CRL_get0_lastUpdate(crl.get()));
        sorted.push_back({bytes, std::move(crl), lastUpdate});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const ReadCrl &a, const ReadCrl &b) {
        const int names = X509_NAME_cmp(a.issuer(), b.issuer());
        return names == 0 ? a.lastUpdate < b.lastUpdate : names < 0;
    });

    std::vector<QByteArray> latest;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Testing for the last index first keeps sorted[i + 1] in range. Sorted as A of 1 May, A
        // of 2 May, B of 3 May, the pass keeps the second and the third.
        const bool lastOfIssuer =
            i + 1 == sorted.size() || X509_NAME_cmp(sorted[i].issuer(), sorted[i + 1].issuer()) != 0;
        if (lastOfIssuer)
            latest.push_back(sorted[i].bytes);
    }
    return latest;
}
