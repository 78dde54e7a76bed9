#pragma once
// Overwrites texts that held PINs or PUKs before they are freed, in a way the
// optimiser cannot drop, then empties them. A text shared with another copy
// is copied before it is overwritten (Qt's copy on write), so only the
// caller's copy is wiped: pass the only one.
#include <QByteArray>
#include <QString>
#include <QStringList>

void wipe(QString &text);
// A copy of `text` in a buffer of its own, so that wiping it later wipes no
// other copy's text and leaves no shared buffer behind unwiped.
QString unsharedCopy(const QString &text);
void wipe(QByteArray &bytes);
void wipe(QStringList &texts);  // every entry, then the list

// Wipes the texts when it goes, however the scope is left.
class WipeOnExit {
public:
    explicit WipeOnExit(QStringList &texts) : texts_(texts) {}
    ~WipeOnExit() { wipe(texts_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    QStringList &texts_;
};
