// A small RAII layer over the bus's SQLite file, shared by the bus and the
// token module.
//
// Every caller works on a connection of its own, lent from a pool for the
// length of one call, so threads of a process never wait for each other to
// read: with the WAL journal a read sees the latest commit and blocks no
// one. A change is one short BEGIN IMMEDIATE transaction; slow work (PIN
// hashing, key generation) is done before it starts. Writers of one process
// queue on the process's write mutex; writers of different processes on
// SQLite's own lock, retried every millisecond for up to ten seconds (a
// writer may step aside meanwhile: WriteWaitYield).
// Each connection keeps its prepared statements: parsing SQL anew on every
// call would make all threads queue on SQLite's process-wide allocator lock.
//
// A commit is announced, once complete, by a write to "<file>-changed"
// beside the database: a watcher of the folder woken by SQLite's own writes
// to the journal might look before the commit can be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tokenbus {

using Bytes = std::vector<std::uint8_t>;

class Database;
struct PooledConnection;

// A connection's prepared statements by their SQL text. Each key views the
// text kept beside its statement, so that a lookup copies nothing.
struct CachedStatement {
    std::string sql;
    sqlite3_stmt *stmt = nullptr;
};
using StatementCache = std::unordered_map<std::string_view, CachedStatement>;

// The file whose every write announces a commit to the database at `databasePath`.
std::string changeSignalPath(const std::string &databasePath);

// While SQLite keeps memory statistics it counts every allocation under one
// process-wide lock, and with a connection per thread that lock alone makes
// the bus calls of all threads take turns (measured: four threads did no
// more token calls a second than one). The setting belongs to the whole
// process, and SQLite takes it only before anything in the process has used
// SQLite and while no other thread is inside it: so the token module, loaded
// into programs that may be using SQLite on another thread, never touches
// it. Our own programs call this at their start, before any thread uses
// SQLite. False when SQLite refused (it had started already).
bool switchOffSqliteMemoryStatistics();

// A writer that waits for another process's write lock can step aside for
// something of its own process that must not wait as long (the token
// module's fork gate). While `giveWayNow` answers true on the waiting
// thread, its wait ends: the transaction lets go of the process's write
// mutex, calls `giveWay` with the end of its own wait (which returns by
// then), and begins again with what is left of its time.
struct WriteWaitYield {
    bool (*giveWayNow)() = nullptr;
    void (*giveWay)(std::chrono::steady_clock::time_point until) = nullptr;
};
// Once, before any transaction of the process begins: for the process's
// copy of this library that the caller is linked with.
void yieldWriteWaitsTo(const WriteWaitYield &yield);

// One SQLite connection, lent to one thread; it goes back to the pool when
// destroyed. Inside a ReadScope of the thread it is the scope's connection.
class Connection {
public:
    // Never the read scope's connection: its reads see the latest commit,
    // also inside a scope (a write transaction, a PIN verdict).
    struct OwnConnection {};

    explicit Connection(Database &db);
    Connection(Database &db, OwnConnection);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void exec(const std::string &sql);
    sqlite3 *handle();
    std::int64_t lastInsertId();
    int changes();

protected:
    Database &db_;

private:
    friend class Statement;
    std::unique_ptr<PooledConnection> owned_;
    PooledConnection *pooled_ = nullptr;
};

// While it lives, the reads of its thread (those of one token call) share
// one connection and one read transaction. Each read on its own takes
// SQLite's per-process WAL locks afresh, and with many threads calling at
// once they queued on those locks longer than they read. The reads see one
// snapshot of the bus; a write transaction begun on the thread ends it, so
// that later reads see what was written. Nothing that waits for another
// process may run inside a scope: its reads would not see the change. A
// scope inside another on the same thread adds nothing.
class ReadScope {
public:
    explicit ReadScope(Database &db);
    ~ReadScope();
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;

private:
    friend class Connection;
    friend class Transaction;
    PooledConnection &reading();  // the scope's connection, in a read transaction
    void endReading() noexcept;

    Database &db_;
    std::unique_ptr<PooledConnection> connection_;  // borrowed at the first read
    bool reading_ = false;
};

class Database {
public:
    // Opens the file, made with its change signal beside it (bus_folder.h),
    // with WAL journaling.
    explicit Database(const std::string &path);
    ~Database();  // every lent connection must be back
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // In a child process, forked while no thread of the parent was inside
    // SQLite on this database: closes every connection inherited from the
    // parent, idle or lent to a thread the child does not have, and the
    // change signal's descriptor. SQLite keeps the file locks of a process's
    // connections in one process-wide count, and the child holds none of
    // the parent's: left open, they would make the child's own connections
    // take no lock, and the parent, closing last, could delete the journal
    // under them. As any last close, this one checkpoints and deletes the
    // journal only where no other process has the database open. The
    // database is never used or destroyed afterwards.
    void abandonInChild();

private:
    friend class Connection;
    friend class ReadScope;
    friend class Transaction;
    friend struct PooledConnection;
    std::unique_ptr<PooledConnection> borrow();
    void giveBack(std::unique_ptr<PooledConnection> connection);
    std::unique_ptr<PooledConnection> openConnection();
    void forget(PooledConnection *closed);
    void announceCommit();

    std::string path_;
    int changeSignal_ = -1;
    std::mutex poolMutex_;
    std::vector<PooledConnection *> open_;  // every connection, idle or lent, under poolMutex_
    std::vector<std::unique_ptr<PooledConnection>> idle_;
    std::mutex writeMutex_;  // one writer of this process at a time
};

// BEGIN IMMEDIATE ... COMMIT on a connection of its own, under the process's
// write mutex (let go while it steps aside: WriteWaitYield); rolls back
// unless committed. Transactions do not nest: a
// second one on the same thread throws BusError rather than wait for itself.
// A read scope of the thread on the same database ends its read first.
class Transaction : public Connection {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();
    // Commits without telling the watchers: for changes none of them looks
    // at (a token's objects, PIN counters, firmware state), which a batch of
    // tokens makes hundreds of times a second, each waking every watcher of
    // every process to read the bus again for nothing.
    void commitUnannounced();

private:
    std::unique_lock<std::mutex> writeLock_;
    int changesAtBegin_ = 0;
    bool done_ = false;
};

// A prepared statement, taken from the connection's cache and reset into it
// when destroyed; bind from 1, read columns from 0.
class Statement {
public:
    Statement(Connection &connection, const char *sql);
    Statement(Connection &connection, const std::string &sql) : Statement(connection, sql.c_str()) {}
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, const std::string &value);
    Statement &bind(int index, const Bytes &value);
    Statement &bindNull(int index);
    bool step();   // true while a row is available
    void run();    // steps to the end

    std::int64_t integer(int column);
    std::string text(int column);
    Bytes blob(int column);
    bool isNull(int column);

private:
    friend class ReadScope;
    friend class Transaction;
    Statement(PooledConnection &connection, const char *sql);

    PooledConnection &connection_;
    StatementCache::node_type cached_;  // the statement and its text, out of the cache while in use
    sqlite3_stmt *stmt_ = nullptr;
};

// The row a query with one parameter finds, as `read` reads it; none when it finds none.
template <typename Key, typename Read>
auto firstRow(Database &db, const std::string &sql, const Key &key, Read read)
    -> std::optional<decltype(read(std::declval<Statement &>()))> {
    Connection connection(db);
    Statement st(connection, sql);
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return read(st);
}

}  // namespace tokenbus
