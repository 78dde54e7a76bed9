#pragma once
// Waits for several signals: `merged` comes once every registered signal has
// fired at least once since the previous `merged` (or since registration).
// A signal that fires several times in one round counts once.
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QSet>

class SignalMerge : public QObject {
    Q_OBJECT
public:
    explicit SignalMerge(QObject *parent = nullptr);

    // `signal` in SIGNAL() form. A signature the sender does not have gives
    // an invalid connection and registers nothing.
    QMetaObject::Connection addSignal(const QObject *sender, const char *signal,
                                      Qt::ConnectionType type = Qt::AutoConnection);

public slots:
    void merge();

signals:
    void merged();

private:
    using SenderSignal = QPair<const QObject *, int>;
    QSet<SenderSignal> registered_;
    QSet<SenderSignal> pending_;
};
