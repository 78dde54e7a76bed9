#include "platform/tokenbus/bus_database.h"

#include "platform/tokenbus/token_bus.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace tokenbus {

// A connection with the statements prepared on it, each kept by its SQL text.
struct PooledConnection {
    sqlite3 *db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> statements;

    ~PooledConnection() {
        for (auto &[sql, stmt] : statements) sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
};

namespace {

// Another process's transaction is short: look again every millisecond
// rather than with SQLite's own growing sleeps, for up to ten seconds.
constexpr int kBusyRetries = 10000;

// The database this thread is writing to, so that a nested transaction fails at once.
thread_local const Database *tWriting = nullptr;

// While SQLite keeps memory statistics it counts every allocation under one
// process-wide lock, and with a connection per thread that lock alone makes
// the token calls of all threads take turns (measured: four threads did no
// more calls a second than one). Nothing here reads those statistics. They
// are switched off as the program or the module is loaded, before SQLite
// starts; where something started SQLite earlier the call is refused and
// changes nothing.
[[maybe_unused]] const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

[[noreturn]] void fail(sqlite3 *db, const std::string &what) {
    throw BusError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

int retryShortly(void *, int attempts) {
    if (attempts >= kBusyRetries) return 0;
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

Database::Database(const std::string &path) : path_(path) {
    // Create the file ourselves so that it never exists with a wider mode. An
    // existing file is not opened here: closing a descriptor would drop the
    // POSIX locks that SQLite connections of this process hold on it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        throw BusError("cannot create " + path);
    }
    auto first = openConnection();
    execOn(first->db, "PRAGMA journal_mode=WAL");  // stays with the file
    changeSignal_ = ::open(changeSignalPath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (changeSignal_ < 0) throw BusError("cannot create " + changeSignalPath(path));
    idle_.push_back(std::move(first));
}

Database::~Database() { ::close(changeSignal_); }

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

Connection::Connection(Database &db) : db_(db), pooled_(db.borrow()) {}

Connection::~Connection() { db_.giveBack(std::move(pooled_)); }

sqlite3 *Connection::handle() { return pooled_->db; }

void Connection::exec(const std::string &sql) { execOn(handle(), sql); }

std::int64_t Connection::lastInsertId() { return sqlite3_last_insert_rowid(handle()); }
int Connection::changes() { return sqlite3_changes(handle()); }

Transaction::Transaction(Database &db) : Connection(db), db_(db) {
    if (tWriting == &db) throw BusError("a bus transaction inside another on the same thread");
    writeLock_ = std::unique_lock<std::mutex>(db.writeMutex_);
    Statement(*this, "BEGIN IMMEDIATE").run();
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
    Statement(*this, "COMMIT").run();
    done_ = true;
    // A transaction that wrote no row (the schema check at every open, say)
    // has nothing for the watchers to look at.
    if (sqlite3_total_changes(handle()) != changesAtBegin_)
        db_.announceCommit();
}

Statement::Statement(Connection &connection, const char *sql) : connection_(connection), sql_(sql) {
    auto &cache = connection.pooled_->statements;
    // Taken out while in use, so that the same SQL needed again meanwhile gets a statement of its own.
    if (auto it = cache.find(sql_); it != cache.end()) {
        stmt_ = it->second;
        cache.erase(it);
        return;
    }
    if (sqlite3_prepare_v3(connection.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
        fail(connection.handle(), "prepare");
}

Statement::~Statement() {
    // Reset ends the statement's read of the database at once.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    try {
        if (connection_.pooled_->statements.emplace(std::move(sql_), stmt_).second) return;
    } catch (...) {
    }
    sqlite3_finalize(stmt_);  // the same SQL is cached already, or there is no room
}

Statement &Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(connection_.handle(), "bind");
    return *this;
}

Statement &Statement::bind(int index, const std::string &value) {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(connection_.handle(), "bind");
    return *this;
}

Statement &Statement::bind(int index, const Bytes &value) {
    static const std::uint8_t empty = 0;
    const void *data = value.empty() ? &empty : value.data();
    if (sqlite3_bind_blob(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(connection_.handle(), "bind");
    return *this;
}

Statement &Statement::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(connection_.handle(), "bind");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(connection_.handle(), "step");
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
