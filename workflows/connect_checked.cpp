/*
 * Turns a connection that Qt refuses into a std::logic_error. connectChecked makes the
 * signature-based connection itself and names both ends in the message, while requireConnected
 * only examines a handle its caller already holds. Either one returns normally only for a valid
 * connection.
 */
#include "workflows/connect_checked.h"

#include <stdexcept>
#include <string>

namespace {

// SIGNAL() and SLOT() prefix the signature with a code digit.
std::string signature(const char *method) { return method && *method ? std::string(method + 1) : std::string("(null)"); }

std::string className(const QObject *object)
{
    // A null end is itself a reason for refusal, so the message must be buildable without
    // dereferencing it.
    return object ? std::string(object->metaObject()->className()) : std::string("(null)");
}

}  // namespace

QMetaObject::Connection connectChecked(const QObject *sender, const char *signal, const QObject *receiver,
                                       const char *member, Qt::ConnectionType type)
{
    QMetaObject::Connection connection = QObject::connect(sender, signal, receiver, member, type);
    if (!connection)
        throw std::logic_error("Cannot connect " + className(sender) + "::" + signature(signal) + " to " +
                               className(receiver) + "::" + signature(member));
    return connection;
}

void requireConnected(const QMetaObject::Connection &connection, const char *what)
{
    if (!connection)
        throw std::logic_error(std::string("Cannot connect ") + what);
}
