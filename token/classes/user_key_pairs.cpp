/*
 * Maps a key pair kind to its fixed texts and usage flag, and builds the request's common name
 * from that same mapping, so both follow one switch.
 */
#include "token/classes/user_key_pairs.h"

UserKeyPairProfile userKeyPairProfile(tokenconst::KeyPairKind kind)
{
    switch (kind) {
    case tokenconst::PrimaryTlsConnection:
        return {tokenconst::kPublicKeyPrimaryLabel, tokenconst::kPrivateKeyPrimaryLabel,
                "Первичное подключение TLS от ", "critical, nonRepudiation, digitalSignature, keyAgreement", false};
    case tokenconst::Transport:
        return {tokenconst::kPublicKeyTransportLabel, tokenconst::kPrivateKeyTransportLabel,
                "Транспортный сертификат от ", "critical, nonRepudiation, digitalSignature", true};
    }
    return {nullptr, nullptr, nullptr, nullptr, false};
}

QString userRequestCommonName(tokenconst::KeyPairKind kind, const QDateTime &generatedAt)
{
    const UserKeyPairProfile profile = userKeyPairProfile(kind);
    // Without this return an unknown kind would be named by the bare time, since a null prefix
    // converts to an empty string.
    if (profile.commonNamePrefix == nullptr)
        return QString();
    return QString::fromUtf8(profile.commonNamePrefix) + generatedAt.toString("HH:mm:ss dd.MM.yyyy");
}
