#include "ui/single_instance.h"

#include <unistd.h>

SingleInstanceGuard::SingleInstanceGuard(const QString &nativeKey) { memory_.setNativeKey(nativeKey); }

bool SingleInstanceGuard::acquire()
{
    // A segment that a killed instance left behind goes with this detach;
    // one that a running instance holds stays.
    if (memory_.attach(QSharedMemory::ReadOnly))
        memory_.detach();
    return memory_.create(1, QSharedMemory::ReadWrite);
}

QString defaultSingleInstanceKey()
{
    return QStringLiteral("/tmp/Dedovov AVEDE Dezu-%1").arg(static_cast<qulonglong>(::getuid()));
}
