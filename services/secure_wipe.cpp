/*
 * Overwrites buffers with OPENSSL_cleanse and only then clears them, since clearing first would
 * release the memory with its contents intact.
 */
#include "services/secure_wipe.h"

#include <openssl/crypto.h>

void wipe(QString &text) {
    if (!text.isEmpty()) OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

// Building from pointer and length copies the characters, where copying the QString would share
// its buffer.
QString unsharedCopy(const QString &text) { return QString(text.constData(), text.size()); }

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe(QStringList &texts) {
    for (QString &text : texts) wipe(text);
    texts.clear();
}
