#pragma once
// The process-wide registry of connected tokens and the thread that keeps it
// current. The monitor scans the slots at start and on request, then waits
// for the token library's slot events and registers or removes a token for
// each. The administrator token is told by its label "RuvevInit", user tokens
// of the supported model by a hardware-feature object; any other token is
// registered as Unknown (a token that could become the administrator token).
//
// Threads: the monitor thread (run), one WorkerThread per slot with events
// to handle (a slot's events are applied in the order they came, different
// slots in parallel), a thread per slot during a scan, and the workflow
// threads that call rescan, promoteToAdminToken and the queries. One
// read/write lock guards the list; it is not recursive and never held while
// a signal is emitted.
//
// Receivers connect queued (error and criticalError blocking-queued), so
// rescan and promoteToAdminToken, which may emit, must not be called from
// the thread of such a receiver (the GUI thread): a blocking-queued emission
// from the receiver's own thread deadlocks.
#include "token/classes/admin_token.h"
#include "token/classes/token.h"
#include "token/classes/user_token.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

class WorkerThread;

enum class TokenKind : int {
    Admin = 0,    // an AdminToken
    User = 1,     // a UserToken of the supported model
    Unknown = 2,  // a UserToken whose model was not recognised
};

struct TokenEntry {
    TokenKind kind;
    std::shared_ptr<Token> token;
};

class TokenMonitor : public QThread {
    Q_OBJECT
public:
    // The single instance, made on first use and never destroyed; main
    // starts its thread once the settings are read and ends it by
    // finalising the token library.
    static TokenMonitor &instance();
    ~TokenMonitor() override;

    // Queries: shared_ptr copies, taken under the read lock.
    // AdminTokenNotPresent "Отсутствует токен администратора".
    std::shared_ptr<AdminToken> adminToken();
    // TokenNotPresent "Не подключено ни одного токена"; TooManyTokens
    // "Подключено более одного токена".
    std::shared_ptr<Token> singleToken();
    // Any kind; TokenNotPresent "Отсутствует токен: <serial>".
    std::shared_ptr<Token> token(const QString &serial);
    // User entries only; UserTokenNotPresent "Отсутствует токен пользователя: <serial>".
    std::shared_ptr<UserToken> userToken(const QString &serial);
    int tokenCount();
    int userTokenCount();
    std::vector<QString> userTokenSerials();
    bool hasAdminToken();
    // Some entry is Admin or Unknown.
    bool hasAdminCandidate();

    // Scans every slot again and registers each token anew (administrator
    // and unknown tokens stay); user tokens no longer in their slots are
    // dropped at the end. Until then a lookup still finds every user token.
    // False, logged, when the library refuses the slot list (the user
    // entries are dropped then). Not from the GUI thread (see above).
    bool rescan();
    // Makes the token with that serial the administrator token once it was
    // formatted with the administrator label. Not from the GUI thread.
    void promoteToAdminToken(const QString &serial);

signals:
    void adminTokenConnected(bool connected, QString tokenSerial);
    // A user or unknown token was registered.
    void tokenConnected(QString serial);
    void tokenCountChanged();
    // For the operator; monitoring goes on.
    void error(std::string what);
    // Monitoring has stopped; emitted from the monitor thread only.
    void criticalError(std::string what);

protected:
    // The program uses instance(); tests make monitors of their own to drive
    // single steps and never start them.
    TokenMonitor();

    void run() override;

    // The steps of the scan and of the slot events.
    void scanSlots();
    void onTokenInserted(CK_SLOT_ID slot);
    void onTokenRemoved(CK_SLOT_ID slot);
    void addAdminToken(CK_SLOT_ID slot, const QString &serial);
    void addUserToken(CK_SLOT_ID slot, const QString &serial);
    // Takes every entry whose token has the serial or sits in the slot out of
    // the list (the rest keep their order) and hands them back, so that the
    // tokens are released after the lock.
    std::vector<TokenEntry> removeEntries(const QString &serial, CK_SLOT_ID slot);

    // A slot event, handed from the monitor thread to the slot's worker: one
    // worker per slot at a time applies the slot's events in their order.
    void queueSlotEvent(CK_SLOT_ID slot, bool present);
    // Deletes the workers that have finished (all of them, after waiting,
    // with waitForAll). Monitor thread only.
    void deleteFinishedWorkers(bool waitForAll);

private:
    void applySlotEvents(CK_SLOT_ID slot);
    // The tokens of the user entries now, to tell later which are still the
    // same objects (weak: the old tokens are not kept alive for it).
    std::set<std::weak_ptr<Token>, std::owner_less<>> userEntryTokens();

    std::vector<TokenEntry> entries_;
    std::shared_mutex entriesLock_;

    std::mutex slotEventsMutex_;
    struct SlotEvents {
        std::deque<bool> present;  // oldest first
        bool workerRunning = false;
    };
    std::map<CK_SLOT_ID, SlotEvents> slotEvents_;
    // Only the monitor thread touches the workers it made.
    std::vector<std::unique_ptr<WorkerThread>> workers_;
};
