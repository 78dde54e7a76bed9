/*
 * Computes the serial number and validity period of a certificate being issued.
 */
#include "token/classes/issuing_values.h"

namespace {

constexpr int kValidityMonths = 36;

}  // namespace

std::vector<unsigned char> certificateSerialFromRandom(std::vector<unsigned char> randomBytes)
{
    // Calling front() on an empty vector is undefined, so empty input passes through.
    if (!randomBytes.empty())
        randomBytes.front() &= 0x7F;
    return randomBytes;
}

ValidityPeriod validityFrom(const QDateTime &issuedAt)
{
    const QDateTime utc = issuedAt.toUTC();
    return {utc, utc.addMonths(kValidityMonths)};
}
