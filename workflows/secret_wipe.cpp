#include "workflows/secret_wipe.h"

#include "token/classes/user_token.h"

#include <openssl/crypto.h>

void wipe(std::string &secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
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
