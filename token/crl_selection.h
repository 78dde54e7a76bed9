#pragma once
// Keeping the newest CRL of each issuer.
#include <QByteArray>

#include <vector>

// One CRL per issuer name, the one with the latest lastUpdate, in ascending
// order of issuer names (X509_NAME_cmp). Which of two CRLs with the same
// issuer and lastUpdate is kept is not defined.
std::vector<QByteArray> latestCrlPerIssuer(const std::vector<QByteArray> &crls);
