#include "token/classes/token_monitor.h"

#include "services/action_log.h"
#include "token/classes/token_info.h"
#include "token/classes/worker_thread.h"
#include "token/exceptions.h"
#include "token/pkcs11_module.h"
#include "token/token_constants.h"

#include <algorithm>
#include <future>
#include <set>

namespace {

std::atomic<TokenMonitor *> gInstance{nullptr};
std::mutex gInstanceMutex;

// How often the slot list is asked for while tokens keep arriving.
constexpr int kSlotListAttempts = 16;

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

}  // namespace

TokenMonitor &TokenMonitor::instance()
{
    TokenMonitor *monitor = gInstance.load(std::memory_order_acquire);
    if (monitor != nullptr)
        return *monitor;
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    monitor = gInstance.load(std::memory_order_relaxed);
    if (monitor == nullptr) {
        monitor = new TokenMonitor;
        gInstance.store(monitor, std::memory_order_release);
    }
    return *monitor;
}

TokenMonitor::TokenMonitor()
{
    // error and criticalError reach their receivers queued; a connection that
    // once failed to queue an unknown type stays dead, so the type is known
    // before anything can be emitted.
    qRegisterMetaType<std::string>("std::string");
}

TokenMonitor::~TokenMonitor()
{
    deleteFinishedWorkers(true);
}

// ---- queries -------------------------------------------------------------

std::shared_ptr<AdminToken> TokenMonitor::adminToken()
{
    ReadLock lock(entriesLock_);
    for (const TokenEntry &entry : entries_)
        if (entry.kind == TokenKind::Admin)
            return std::static_pointer_cast<AdminToken>(entry.token);
    throw AdminTokenNotPresent("Отсутствует токен администратора");
}

std::shared_ptr<Token> TokenMonitor::singleToken()
{
    ReadLock lock(entriesLock_);
    if (entries_.empty())
        throw TokenNotPresent("Не подключено ни одного токена");
    if (entries_.size() > 1)
        throw TooManyTokens("Подключено более одного токена");
    return entries_.front().token;
}

std::shared_ptr<Token> TokenMonitor::token(const QString &serial)
{
    ReadLock lock(entriesLock_);
    for (const TokenEntry &entry : entries_)
        if (entry.token->serial() == serial)
            return entry.token;
    throw TokenNotPresent(QString("Отсутствует токен: %1").arg(serial).toStdString());
}

std::shared_ptr<UserToken> TokenMonitor::userToken(const QString &serial)
{
    ReadLock lock(entriesLock_);
    for (const TokenEntry &entry : entries_)
        if (entry.kind == TokenKind::User && entry.token->serial() == serial)
            return std::static_pointer_cast<UserToken>(entry.token);
    throw UserTokenNotPresent(QString("Отсутствует токен пользователя: %1").arg(serial).toStdString());
}

int TokenMonitor::tokenCount()
{
    ReadLock lock(entriesLock_);
    return static_cast<int>(entries_.size());
}

int TokenMonitor::userTokenCount()
{
    ReadLock lock(entriesLock_);
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const TokenEntry &e) { return e.kind == TokenKind::User; }));
}

std::vector<QString> TokenMonitor::userTokenSerials()
{
    ReadLock lock(entriesLock_);
    std::vector<QString> serials;
    for (const TokenEntry &entry : entries_)
        if (entry.kind == TokenKind::User)
            serials.push_back(entry.token->serial());
    return serials;
}

bool TokenMonitor::hasAdminToken()
{
    ReadLock lock(entriesLock_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const TokenEntry &e) { return e.kind == TokenKind::Admin; });
}

bool TokenMonitor::hasAdminCandidate()
{
    ReadLock lock(entriesLock_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const TokenEntry &e) { return e.kind != TokenKind::User; });
}

// ---- changes -------------------------------------------------------------

std::vector<TokenEntry> TokenMonitor::removeEntries(const QString &serial, CK_SLOT_ID slot)
{
    std::vector<TokenEntry> removed;
    std::vector<TokenEntry> kept;
    for (TokenEntry &entry : entries_) {
        const bool matches = entry.token->serial() == serial || entry.token->slotId() == slot;
        (matches ? removed : kept).push_back(std::move(entry));
    }
    entries_ = std::move(kept);
    return removed;
}

bool TokenMonitor::rescan()
{
    // The user entries stay listed while the slots are scanned: the tasks of
    // other tokens look theirs up at every step, and a token that never left
    // must not go missing meanwhile. The scan registers each token again (a
    // new object, as a slot event does); the entries it did not renew are of
    // tokens no longer in their slots and go at the end. Entries that slot
    // events add or remove meanwhile are theirs: a new one is not among the
    // old, and a removed one is gone already.
    const std::set<std::weak_ptr<Token>, std::owner_less<>> before = userEntryTokens();
    bool scanned = true;
    try {
        scanSlots();
    } catch (const Pkcs11Exception &e) {
        logMonitorError(QString::fromUtf8(e.what()));
        scanned = false;
    }
    std::vector<TokenEntry> dropped;
    {
        WriteLock lock(entriesLock_);
        std::vector<TokenEntry> kept;
        for (TokenEntry &entry : entries_) {
            const bool stale = entry.kind == TokenKind::User && before.count(entry.token) != 0;
            (stale ? dropped : kept).push_back(std::move(entry));
        }
        entries_ = std::move(kept);
    }
    if (!dropped.empty())
        emit tokenCountChanged();
    return scanned;
}

std::set<std::weak_ptr<Token>, std::owner_less<>> TokenMonitor::userEntryTokens()
{
    ReadLock lock(entriesLock_);
    std::set<std::weak_ptr<Token>, std::owner_less<>> tokens;
    for (const TokenEntry &entry : entries_)
        if (entry.kind == TokenKind::User)
            tokens.insert(entry.token);
    return tokens;
}

void TokenMonitor::scanSlots()
{
    CK_ULONG count = 0;
    if (CK_RV rv = functionList->C_GetSlotList(CK_TRUE, nullptr, &count))
        throw Pkcs11Exception(rv, "C_GetSlotList");
    if (count == 0) {
        emit adminTokenConnected(false, QString());
        return;
    }
    // A token plugged in between the two calls makes the list longer than
    // the count: ask again with the new count rather than fail the scan.
    std::vector<CK_SLOT_ID> slotIds;
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    for (int attempt = 0; rv == CKR_BUFFER_TOO_SMALL && attempt < kSlotListAttempts; ++attempt) {
        slotIds.resize(count);
        rv = functionList->C_GetSlotList(CK_TRUE, slotIds.data(), &count);
    }
    if (rv != CKR_OK)
        throw Pkcs11Exception(rv, "C_GetSlotList");
    slotIds.resize(count);

    // One thread per slot rather than Qt's global pool: the pool hands its
    // tasks over through Qt's own locks, which the thread sanitizer cannot
    // see, and it would turn an exception of ours into a QUnhandledException
    // that has lost its text. A std::future carries the exception itself.
    std::vector<std::future<void>> outcomes;
    for (CK_SLOT_ID slot : slotIds)
        outcomes.push_back(std::async(std::launch::async, [this, slot] { onTokenInserted(slot); }));
    for (std::future<void> &outcome : outcomes)
        outcome.wait();
    for (std::future<void> &outcome : outcomes)
        outcome.get();
}

void TokenMonitor::onTokenInserted(CK_SLOT_ID slot)
{
    try {
        const TokenInfo info = readTokenInfo(slot);
        if (info.isAdministrator)
            addAdminToken(slot, info.serial);
        else
            addUserToken(slot, info.serial);
    } catch (const std::exception &e) {
        // PKCS#11 and engine failures, and a serial that is no number: the
        // token stays unregistered; an exception must not end a worker.
        logMonitorError(QString::fromUtf8(e.what()));
    }
}

void TokenMonitor::addAdminToken(CK_SLOT_ID slot, const QString &serial)
{
    std::vector<TokenEntry> replaced;
    WriteLock lock(entriesLock_);
    const auto existing = std::find_if(entries_.begin(), entries_.end(),
                                       [](const TokenEntry &e) { return e.kind == TokenKind::Admin; });
    if (existing != entries_.end()) {
        const QString existingSerial = existing->token->serial();
        const bool sameSerial = existingSerial == serial;
        const bool sameSlot = existing->token->slotId() == slot;
        if (!sameSerial && !sameSlot) {
            lock.unlock();
            ActionLog::instance().append(tr("Уже подключен другой токен администратора %1").arg(existingSerial));
            emit error(std::string("Токен Ruvuzu Viredevezaziz уже подключен. Отключите второй токен с меткой ")
                       + tokenconst::kAdminTokenLabel);
            return;
        }
        // The same token seen again keeps its entry only while its session
        // still answers: after a restart it came back with a new session.
        if (sameSerial && sameSlot && existing->token->hasLiveSession()) {
            lock.unlock();
            ActionLog::instance().append(tr("Этот токен администратора уже есть в списке"));
            return;
        }
        ActionLog::instance().append(tr("Удаление дубликатов подключенного токена администратора %1").arg(serial));
    }
    auto token = std::make_shared<AdminToken>(slot, serial);
    replaced = removeEntries(serial, slot);
    entries_.push_back({TokenKind::Admin, std::move(token)});
    lock.unlock();
    emit adminTokenConnected(true, serial);
    emit tokenCountChanged();
}

void TokenMonitor::addUserToken(CK_SLOT_ID slot, const QString &serial)
{
    const bool supported = isSupportedUserToken(slot);
    std::vector<TokenEntry> replaced;
    {
        WriteLock lock(entriesLock_);
        auto token = std::make_shared<UserToken>(slot, serial);
        replaced = removeEntries(serial, slot);
        entries_.push_back({supported ? TokenKind::User : TokenKind::Unknown, std::move(token)});
        ActionLog::instance().append(supported ? tr("Подключен токен пользователя %1").arg(serial)
                                               : tr("Подключен неизвестный токен %1").arg(serial));
    }
    emit tokenConnected(serial);
    emit tokenCountChanged();
}

void TokenMonitor::onTokenRemoved(CK_SLOT_ID slot)
{
    std::vector<TokenEntry> removed;
    QString serial;
    TokenKind kind = TokenKind::Unknown;
    {
        WriteLock lock(entriesLock_);
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [slot](const TokenEntry &e) { return e.token->slotId() == slot; });
        if (entry == entries_.end())
            return;
        serial = entry->token->serial();
        kind = entry->kind;
        removed = removeEntries(serial, slot);
    }
    ActionLog::instance().append(tr("Токен с серийным номером %1 отключен из слота %2").arg(serial).arg(slot));
    if (kind == TokenKind::Admin)
        emit adminTokenConnected(false, serial);
    emit tokenCountChanged();
}

void TokenMonitor::promoteToAdminToken(const QString &serial)
{
    std::shared_ptr<Token> replaced;
    {
        WriteLock lock(entriesLock_);
        const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                        [&serial](const TokenEntry &e) { return e.token->serial() == serial; });
        if (entry == entries_.end())
            return;
        try {
            auto token = std::make_shared<AdminToken>(entry->token->slotId(), serial);
            replaced = std::move(entry->token);
            *entry = {TokenKind::Admin, std::move(token)};
        } catch (const EngineException &e) {
            lock.unlock();
            logMonitorError(QString::fromUtf8(e.what()));
            return;
        }
    }
    emit adminTokenConnected(true, serial);
    emit tokenCountChanged();
}

// ---- the monitor thread --------------------------------------------------

void TokenMonitor::run()
{
    try {
        if (rescan()) {
            for (;;) {
                CK_SLOT_ID slot = 0;
                const CK_RV rv = functionList->C_WaitForSlotEvent(0, &slot, nullptr);
                if (rv == CKR_CRYPTOKI_NOT_INITIALIZED)
                    break;  // the library was finalised at shut-down
                if (rv != CKR_OK) {
                    logMonitorError("C_WaitForSlotEvent");
                    emit criticalError("C_WaitForSlotEvent");
                    break;
                }
                CK_SLOT_INFO info{};
                if (CK_RV infoRv = functionList->C_GetSlotInfo(slot, &info))
                    throw Pkcs11Exception(infoRv, "C_GetSlotInfo");
                const bool present = (info.flags & CKF_TOKEN_PRESENT) != 0;
                ActionLog::instance().append(present ? tr("Подключение токена в слот %1").arg(slot)
                                                     : tr("Отключение токена из слота %1").arg(slot));
                queueSlotEvent(slot, present);
            }
        }
    } catch (const std::exception &e) {
        logMonitorError(QString::fromUtf8(e.what()));
        emit criticalError(e.what());
    }
    deleteFinishedWorkers(true);
}

void TokenMonitor::queueSlotEvent(CK_SLOT_ID slot, bool present)
{
    deleteFinishedWorkers(false);
    {
        std::lock_guard<std::mutex> lock(slotEventsMutex_);
        SlotEvents &events = slotEvents_[slot];
        events.present.push_back(present);
        if (events.workerRunning)
            return;  // the slot's worker takes it after the earlier ones
        events.workerRunning = true;
    }
    auto worker = std::make_unique<WorkerThread>([this, slot] { applySlotEvents(slot); });
    worker->start(QThread::InheritPriority);
    workers_.push_back(std::move(worker));
}

void TokenMonitor::applySlotEvents(CK_SLOT_ID slot)
{
    for (;;) {
        bool present = false;
        {
            std::lock_guard<std::mutex> lock(slotEventsMutex_);
            SlotEvents &events = slotEvents_[slot];
            if (events.present.empty()) {
                events.workerRunning = false;
                return;
            }
            present = events.present.front();
            events.present.pop_front();
        }
        try {
            if (present)
                onTokenInserted(slot);
            else
                onTokenRemoved(slot);
        } catch (const std::exception &e) {
            logMonitorError(QString::fromUtf8(e.what()));
        }
    }
}

void TokenMonitor::deleteFinishedWorkers(bool waitForAll)
{
    // The monitor thread has no event loop, so a worker cannot delete itself
    // later: the thread that made it deletes it once it has finished.
    std::vector<std::unique_ptr<WorkerThread>> finished;
    for (auto worker = workers_.begin(); worker != workers_.end();) {
        if (waitForAll)
            (*worker)->wait();
        if ((*worker)->isFinished()) {
            finished.push_back(std::move(*worker));
            worker = workers_.erase(worker);
        } else {
            ++worker;
        }
    }
    if (finished.empty())
        return;
    // A worker's last own step was under this mutex; taking it orders that
    // step before the deletion for the thread sanitizer too.
    { std::lock_guard<std::mutex> lock(slotEventsMutex_); }
    for (auto &worker : finished)
        worker->wait();
}
