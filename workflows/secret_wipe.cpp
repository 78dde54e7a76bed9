/*
 * Cleanses each string through OPENSSL_cleanse, whose writes the compiler does not drop as dead
 * stores, before clear() empties it.
 */
#include "workflows/secret_wipe.h"

#include "token/classes/pin_puk_record.h"

#include <openssl/crypto.h>

void wipe(std::string &secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}

void wipe(std::vector<PinPukRecord> &records)
{
    for (PinPukRecord &record : records) {
        wipe(record.pin);
        wipe(record.puk);
    }
    records.clear();
}
