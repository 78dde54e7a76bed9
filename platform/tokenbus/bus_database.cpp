#include "platform/tokenbus/bus_database.h"

#include "platform/tokenbus/token_bus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tokenbus {

// A connection with the statements prepared on it, each kept by its SQL text.
struct PooledConnection {
    sqlite3 *db = nullptr;
    StatementCache statements;
    Database *owner = nullptr;  // once open, the database that counts it among its connections

    ~PooledConnection() {
        for (auto &[sql, cached] : statements) sqlite3_finalize(cached.stmt);
        sqlite3_close(db);
        if (owner) owner->forget(this);
    }

    // In a child process: the statements that threads the child does not
    // have were running go too. Nothing of the connection is used again.
    void closeInChild() {
        while (sqlite3_stmt *st = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(st);
        sqlite3_close(db);
        db = nullptr;
        statements.clear();
        owner = nullptr;
    }
};

namespace {

// Another process's transaction is short: look again every millisecond
// rather than with SQLite's own growing sleeps, for up to ten seconds.
constexpr int kBusyRetries = 10000;
constexpr auto kWriteWait = std::chrono::seconds(10);

// The database this thread is writing to, so that a nested transaction fails at once.
thread_local const Database *tWriting = nullptr;

WriteWaitYield gYield;

// A transaction's BEGIN IMMEDIATE waiting for another process's write lock:
// until when, over all its tries, and whether it gave way.
struct WriteWait {
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + kWriteWait;
    bool gaveWay = false;
};
thread_local WriteWait *tWriteWait = nullptr;

// The thread's read scope, if any.
thread_local ReadScope *tReadScope = nullptr;

[[noreturn]] void fail(sqlite3 *db, const std::string &what) {
    throw BusError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

int retryShortly(void *, int attempts) {
    if (WriteWait *wait = tWriteWait) {
        if (std::chrono::steady_clock::now() >= wait->until) return 0;
        // Only a BEGIN IMMEDIATE gives way: its transaction begins again.
        if (gYield.giveWayNow && gYield.giveWayNow()) {
            wait->gaveWay = true;
            return 0;
        }
    } else if (attempts >= kBusyRetries) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

void execOn(sqlite3 *db, const std::string &sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw BusError("sqlite: " + msg);
    }
}

}  // namespace

std::string changeSignalPath(const std::string &databasePath) { return databasePath + "-changed"; }

bool switchOffSqliteMemoryStatistics() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

void yieldWriteWaitsTo(const WriteWaitYield &yield) { gYield = yield; }

Database::Database(const std::string &path) : path_(path) {
    // The file and its change signal exist, made with their mode through
    // the checked bus folder (bus_folder.h); nothing is made here.
    auto first = openConnection();
    execOn(first->db, "PRAGMA journal_mode=WAL");  // stays with the file
    changeSignal_ = ::open(changeSignalPath(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (changeSignal_ < 0)
        throw BusError("cannot open " + changeSignalPath(path) + ": " + std::strerror(errno));
    idle_.push_back(std::move(first));
}

Database::~Database() {
    idle_.clear();  // each tells the database it closed, while the database is whole
    ::close(changeSignal_);
}

void Database::abandonInChild() {
    std::lock_guard<std::mutex> lock(poolMutex_);
    for (PooledConnection *connection : open_) connection->closeInChild();
    open_.clear();
    if (changeSignal_ >= 0) ::close(changeSignal_);
    changeSignal_ = -1;
}

void Database::forget(PooledConnection *closed) {
    std::lock_guard<std::mutex> lock(poolMutex_);
    auto it = std::find(open_.begin(), open_.end(), closed);
    if (it != open_.end()) open_.erase(it);
}

void Database::announceCommit() {
    static const char byte = 0;
    ssize_t ignored = ::pwrite(changeSignal_, &byte, 1, 0);  // only the file event matters
    (void)ignored;
}

std::unique_ptr<PooledConnection> Database::openConnection() {
    auto connection = std::make_unique<PooledConnection>();
    // Each connection serves one thread at a time: SQLite need not lock it.
    if (sqlite3_open_v2(path_.c_str(), &connection->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        throw BusError("cannot open " + path_ + ": " +
                       (connection->db ? sqlite3_errmsg(connection->db) : "out of memory"));
    sqlite3_busy_handler(connection->db, retryShortly, nullptr);
    execOn(connection->db, "PRAGMA synchronous=NORMAL");
    execOn(connection->db, "PRAGMA foreign_keys=ON");
    std::lock_guard<std::mutex> lock(poolMutex_);
    open_.push_back(connection.get());
    connection->owner = this;
    return connection;
}

std::unique_ptr<PooledConnection> Database::borrow() {
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    return openConnection();
}

void Database::giveBack(std::unique_ptr<PooledConnection> connection) {
    std::lock_guard<std::mutex> lock(poolMutex_);
    idle_.push_back(std::move(connection));
}

Connection::Connection(Database &db, OwnConnection) : db_(db), owned_(db.borrow()), pooled_(owned_.get()) {}

Connection::Connection(Database &db) : db_(db) {
    if (tReadScope && &tReadScope->db_ == &db) {
        pooled_ = &tReadScope->reading();
        return;
    }
    owned_ = db.borrow();
    pooled_ = owned_.get();
}

Connection::~Connection() {
    if (owned_) db_.giveBack(std::move(owned_));
}

sqlite3 *Connection::handle() { return pooled_->db; }

void Connection::exec(const std::string &sql) { execOn(handle(), sql); }

std::int64_t Connection::lastInsertId() { return sqlite3_last_insert_rowid(handle()); }
int Connection::changes() { return sqlite3_changes(handle()); }

ReadScope::ReadScope(Database &db) : db_(db) {
    if (!tReadScope) tReadScope = this;
}

ReadScope::~ReadScope() {
    if (tReadScope != this) return;
    tReadScope = nullptr;
    endReading();
    if (!connection_) return;
    if (reading_) {
        connection_.reset();  // still inside its transaction: closed, never lent again
        return;
    }
    db_.giveBack(std::move(connection_));
}

PooledConnection &ReadScope::reading() {
    if (!connection_) connection_ = db_.borrow();
    if (!reading_) {
        // Deferred: the read transaction starts with the first read.
        Statement(*connection_, "BEGIN").run();
        reading_ = true;
    }
    return *connection_;
}

void ReadScope::endReading() noexcept {
    if (!reading_) return;
    try {
        Statement(*connection_, "COMMIT").run();
    } catch (...) {
        try {
            Statement(*connection_, "ROLLBACK").run();
        } catch (...) {
        }
    }
    reading_ = !sqlite3_get_autocommit(connection_->db);
}

Transaction::Transaction(Database &db) : Connection(db, OwnConnection{}) {
    if (tWriting == &db) throw BusError("a bus transaction inside another on the same thread");
    if (tReadScope && &tReadScope->db_ == &db) tReadScope->endReading();
    WriteWait wait;
    for (;;) {
        writeLock_ = std::unique_lock<std::mutex>(db.writeMutex_);
        {
            Statement begin(*this, "BEGIN IMMEDIATE");
            tWriteWait = &wait;
            const int rc = sqlite3_step(begin.stmt_);
            tWriteWait = nullptr;
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_BUSY || !wait.gaveWay) fail(handle(), "step");
        }
        // The process's other writers, waiting for its write mutex, give way next.
        writeLock_.unlock();
        gYield.giveWay(wait.until);
        wait.gaveWay = false;
    }
    changesAtBegin_ = sqlite3_total_changes(handle());
    tWriting = &db;
}

Transaction::~Transaction() {
    tWriting = nullptr;
    if (!done_) {
        try {
            Statement(*this, "ROLLBACK").run();
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    commitUnannounced();
    // A transaction that wrote no row (the schema check at every open, say)
    // has nothing for the watchers to look at.
    if (sqlite3_total_changes(handle()) != changesAtBegin_)
        db_.announceCommit();
}

void Transaction::commitUnannounced() {
    Statement(*this, "COMMIT").run();
    done_ = true;
}

Statement::Statement(Connection &connection, const char *sql) : Statement(*connection.pooled_, sql) {}

Statement::Statement(PooledConnection &connection, const char *sql) : connection_(connection) {
    auto &cache = connection.statements;
    // Taken out while in use, so that the same SQL needed again meanwhile
    // gets a statement of its own; the cache's node goes back as it is, so
    // that a statement used again costs no copy of its text.
    if (auto it = cache.find(std::string_view(sql)); it != cache.end()) {
        cached_ = cache.extract(it);
        stmt_ = cached_.mapped().stmt;
        return;
    }
    if (sqlite3_prepare_v3(connection.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        fail(connection.db, "prepare");
    }
    try {
        cached_ = cache.extract(cache.emplace(std::string_view(sql), CachedStatement{sql, stmt_}).first);
        cached_.key() = cached_.mapped().sql;  // the node's own copy, which moves with it
    } catch (...) {
        sqlite3_finalize(stmt_);
        throw;
    }
}

Statement::~Statement() {
    // Reset ends the statement's read of the database at once.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    // Finalized when the same SQL is cached already.
    if (!connection_.statements.insert(std::move(cached_)).inserted) sqlite3_finalize(stmt_);
}

Statement &Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(connection_.db, "bind");
    return *this;
}

Statement &Statement::bind(int index, const std::string &value) {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(connection_.db, "bind");
    return *this;
}

Statement &Statement::bind(int index, const Bytes &value) {
    static const std::uint8_t empty = 0;
    const void *data = value.empty() ? &empty : value.data();
    if (sqlite3_bind_blob(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(connection_.db, "bind");
    return *this;
}

Statement &Statement::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(connection_.db, "bind");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(connection_.db, "step");
}

void Statement::run() {
    while (step()) {
    }
}

std::int64_t Statement::integer(int column) { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) {
    const unsigned char *p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n)) : std::string();
}

Bytes Statement::blob(int column) {
    const void *p = sqlite3_column_blob(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    if (!p || n <= 0) return {};
    const auto *b = static_cast<const std::uint8_t *>(p);
    return Bytes(b, b + n);
}

bool Statement::isNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

}  // namespace tokenbus
