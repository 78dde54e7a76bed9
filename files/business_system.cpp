/*
 * Gives a business system its text line, its completeness test and its SHA-256 key.
 */
#include "files/business_system.h"

#include <QCryptographicHash>

QString BusinessSystem::toLine() const
{
    // The closing ';' makes a split yield five parts, the last one empty; the list parser ignores
    // it.
    return name + ';' + internetAddress + ';' + tlsServer + ';' + clientType + ';';
}

bool BusinessSystem::hasAllFields() const
{
    return !name.isEmpty() && !internetAddress.isEmpty() && !tlsServer.isEmpty() && !clientType.isEmpty();
}

QString BusinessSystem::computeThumbprint() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The client type comes second: the stored keys were made in this order.
    hash.addData(name.toUtf8());
    hash.addData(clientType.toUtf8());
    hash.addData(internetAddress.toUtf8());
    hash.addData(tlsServer.toUtf8());
    // The 32 digest bytes become 64 digits; the thumbprint field itself is not changed.
    return QString::fromLatin1(hash.result().toHex());
}
