#include "platform/tokenbus/bus_database.h"

#include "platform/tokenbus/token_bus.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tokenbus {

namespace {

// Another process's transaction is short: look again every millisecond
// rather than with SQLite's own growing sleeps, for up to ten seconds.
constexpr int kBusyRetries = 10000;

// The database this thread is writing to, so that a nested transaction fails at once.
thread_local const Database *tWriting = nullptr;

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
    sqlite3 *first = openConnection();
    try {
        execOn(first, "PRAGMA journal_mode=WAL");  // stays with the file
    } catch (...) {
        sqlite3_close(first);
        throw;
    }
    idle_.push_back(first);
}

Database::~Database() {
    for (sqlite3 *db : idle_) sqlite3_close(db);
}

sqlite3 *Database::openConnection() {
    sqlite3 *db = nullptr;
    // Each connection serves one thread at a time: SQLite need not lock it.
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw BusError("cannot open " + path_ + ": " + msg);
    }
    sqlite3_busy_handler(db, retryShortly, nullptr);
    try {
        execOn(db, "PRAGMA synchronous=NORMAL");
        execOn(db, "PRAGMA foreign_keys=ON");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

sqlite3 *Database::borrow() {
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (!idle_.empty()) {
            sqlite3 *db = idle_.back();
            idle_.pop_back();
            return db;
        }
    }
    return openConnection();
}

void Database::giveBack(sqlite3 *handle) {
    std::lock_guard<std::mutex> lock(poolMutex_);
    idle_.push_back(handle);
}

Connection::Connection(Database &db) : db_(db), handle_(db.borrow()) {}

Connection::~Connection() { db_.giveBack(handle_); }

void Connection::exec(const std::string &sql) { execOn(handle_, sql); }

std::int64_t Connection::lastInsertId() { return sqlite3_last_insert_rowid(handle_); }
int Connection::changes() { return sqlite3_changes(handle_); }

Transaction::Transaction(Database &db) : Connection(db) {
    if (tWriting == &db) throw BusError("a bus transaction inside another on the same thread");
    writeLock_ = std::unique_lock<std::mutex>(db.writeMutex_);
    exec("BEGIN IMMEDIATE");
    tWriting = &db;
}

Transaction::~Transaction() {
    tWriting = nullptr;
    if (!done_) {
        try {
            exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    exec("COMMIT");
    done_ = true;
}

Statement::Statement(Connection &connection, const char *sql) : connection_(connection) {
    if (sqlite3_prepare_v2(connection.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(connection.handle(), "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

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
