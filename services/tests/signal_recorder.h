#pragma once
#include <QObject>

#include <string>
#include <vector>

namespace servicestest {

// Records, in the order emitted, every signal that the sender's own class
// declares, as "name(arg, arg)". String lists show as [a|b]. The argument
// types must be known to Qt's meta-type system (as for queued delivery).
// Direct connections: emit from the recorder's thread only.
class SignalRecorder : public QObject {
public:
    explicit SignalRecorder(QObject *sender);

    const std::vector<std::string> &calls() const { return calls_; }
    // The recorded calls of one signal.
    std::vector<std::string> callsOf(const std::string &name) const;
    void clear() { calls_.clear(); }

    int qt_metacall(QMetaObject::Call call, int id, void **args) override;

private:
    void record(const QMetaMethod &signal, void **args);

    std::vector<QMetaMethod> signals_;
    std::vector<std::string> calls_;
};

}  // namespace servicestest
