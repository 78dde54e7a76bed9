/*
 * Keeps (sender, signal index) pairs in two sets: addSignal() fills registered_, and merge()
 * strikes the firing signal off pending_ until none is left.
 */
#include "ui/signal_merge.h"

#include <QMetaMethod>

SignalMerge::SignalMerge(QObject *parent) : QObject(parent)
{
}

QMetaObject::Connection SignalMerge::addSignal(const QObject *sender, const char *signal, Qt::ConnectionType type)
{
    QMetaObject::Connection connection = connect(sender, signal, this, SLOT(merge()), type);
    if (connection) {
        // SIGNAL() prefixes the signature with a code digit.
        const QByteArray signature = QMetaObject::normalizedSignature(signal + 1);
        const int index = sender->metaObject()->indexOfSignal(signature.constData());
        if (index >= 0)
            registered_.insert(SenderSignal(sender, index));
    }
    return connection;
}

void SignalMerge::merge()
{
    // A new round starts with its first signal. With A and B registered, the sequence A, A, B
    // emits once, at B; a signal added during a round counts from the next one.
    if (pending_.isEmpty())
        pending_ = registered_;
    pending_.remove(SenderSignal(sender(), senderSignalIndex()));
    if (pending_.isEmpty())
        emit merged();
}
