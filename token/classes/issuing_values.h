#pragma once
// The values the administrator token decides when it issues a certificate.
#include <QDateTime>

#include <vector>

// The 16 random bytes as the serial number: the top bit of the first byte
// cleared, so the big-endian integer is positive (at most 127 bits).
std::vector<unsigned char> certificateSerialFromRandom(std::vector<unsigned char> randomBytes);

struct ValidityPeriod {
    QDateTime notBefore;  // the moment of issue, UTC
    QDateTime notAfter;   // 36 calendar months later (the day clamped to the month's end)
};
ValidityPeriod validityFrom(const QDateTime &issuedAt);
