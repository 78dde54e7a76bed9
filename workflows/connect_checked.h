#pragma once
// Connections made by signature to objects the models know only as QObject
// (the pages and dialogs are built above the models). A signature that does
// not match is a programming error that Qt would only warn about; here it
// stops the construction.
#include <QObject>

// connect(sender, signal, receiver, member, type); throws std::logic_error
// naming both ends when Qt refuses the connection (no such signal or slot,
// arguments that do not fit, a null object).
QMetaObject::Connection connectChecked(const QObject *sender, const char *signal, const QObject *receiver,
                                       const char *member, Qt::ConnectionType type = Qt::AutoConnection);

// Throws std::logic_error with `what` when the connection is not valid; for
// connections made with member-function pointers.
void requireConnected(const QMetaObject::Connection &connection, const char *what);
