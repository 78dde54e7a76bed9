/*
 * Logs a QObject's signals as text without a slot written for each: the constructor connects every
 * signal to a made-up method number of this object, Qt passes an emission to qt_metacall() with
 * that number, and record() formats the raw arguments. A signal's position in signals_ ties these
 * steps together, so that list must keep its order.
 */
#include "services/tests/signal_recorder.h"

#include <QMetaMethod>
#include <QStringList>
#include <QVariant>

namespace servicestest {

namespace {
// The class has no Q_OBJECT, so method numbers from here up are free for it.
const int kFirstOwnMethod = QObject::staticMetaObject.methodCount();
}

SignalRecorder::SignalRecorder(QObject *sender)
{
    const QMetaObject *meta = sender->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        // The size is read before push_back, so the third signal gets kFirstOwnMethod + 2 and
        // lands at index 2.
        QMetaObject::connect(sender, i, this, kFirstOwnMethod + static_cast<int>(signals_.size()),
                             Qt::DirectConnection);
        signals_.push_back(method);
    }
}

std::vector<std::string> SignalRecorder::callsOf(const std::string &name) const
{
    std::vector<std::string> found;
    for (const auto &call : calls_)
        if (call.compare(0, name.size() + 1, name + "(") == 0)
            found.push_back(call);
    return found;
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void **args)
{
    // The base call takes off QObject's own methods, so kFirstOwnMethod + 2 comes back as 2.
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < static_cast<int>(signals_.size()))
        record(signals_[static_cast<size_t>(id)], args);
    return id - static_cast<int>(signals_.size());
}

void SignalRecorder::record(const QMetaMethod &signal, void **args)
{
    QStringList shown;
    for (int i = 0; i < signal.parameterCount(); ++i) {
        const int type = signal.parameterType(i);
        if (type == QMetaType::UnknownType) {
            shown << "<unregistered " + QString(signal.parameterTypes().at(i)) + ">";
            continue;
        }
        // args[0] is the slot for the return value, so parameter i is at i + 1.
        const QVariant value(type, args[i + 1]);
        if (type == QMetaType::QStringList)
            shown << "[" + value.toStringList().join('|') + "]";
        else if (QMetaType::typeFlags(type) & QMetaType::IsEnumeration)
            shown << QString::number(*static_cast<const int *>(args[i + 1]));
        else
            shown << value.toString();
    }
    calls_.push_back(QString("%1(%2)").arg(QString(signal.name()), shown.join(", ")).toStdString());
}

}  // namespace servicestest
