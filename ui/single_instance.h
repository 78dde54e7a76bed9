#pragma once
// One workstation per user on this machine.
//
// The guard is a one-byte shared-memory segment: the first process creates
// it, every later one finds it taken and ends. System V segments outlive a
// process that is killed, so before creating, the guard attaches to a
// segment left under its key and detaches again: the last detach of a
// segment nobody holds removes it, while a live holder keeps it, as the
// mapping of a dead process vanishes on Windows.
//
// Segments are machine-wide, so the key carries the user's id: each user
// gets one instance. The key names a fixed file (Qt makes the segment's
// System V key from it), never one under TMPDIR, so a changed environment
// does not let a second instance start.
#include <QSharedMemory>
#include <QString>

class SingleInstanceGuard {
public:
    // nativeKey: the absolute path of the key file.
    explicit SingleInstanceGuard(const QString &nativeKey);
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // True when this process now holds the instance; false when another
    // process does (or the segment cannot be made).
    bool acquire();

private:
    QSharedMemory memory_;
};

// "/tmp/Dedovov AVEDE Dezu-<user id>".
QString defaultSingleInstanceKey();
