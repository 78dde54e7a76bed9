#pragma once
// PEM texts (certificates, requests) as the token classes hand them out.
#include <QByteArray>
#include <QString>

// UTF-8 up to the first zero byte.
inline QString textUpToZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero);
}
