// A small RAII layer over the bus's SQLite file, shared by the bus and the
// token module.
//
// Every caller works on a connection of its own, lent from a pool for the
// length of one call, so threads of a process never wait for each other to
// read: with the WAL journal a read sees the latest commit and blocks no
// one. A change is one short BEGIN IMMEDIATE transaction; slow work (PIN
// hashing, key generation) is done before it starts. Writers of one process
// queue on the process's write mutex; writers of different processes on
// SQLite's own lock, retried every millisecond for up to ten seconds.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tokenbus {

using Bytes = std::vector<std::uint8_t>;

class Database;

// One SQLite connection, lent to one thread; it goes back to the pool when destroyed.
class Connection {
public:
    explicit Connection(Database &db);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void exec(const std::string &sql);
    sqlite3 *handle() { return handle_; }
    std::int64_t lastInsertId();
    int changes();

private:
    Database &db_;
    sqlite3 *handle_;
};

class Database {
public:
    // Opens or creates the file with mode 0600 and WAL journaling.
    explicit Database(const std::string &path);
    ~Database();  // every lent connection must be back
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

private:
    friend class Connection;
    friend class Transaction;
    sqlite3 *borrow();
    void giveBack(sqlite3 *handle);
    sqlite3 *openConnection();

    std::string path_;
    std::mutex poolMutex_;
    std::vector<sqlite3 *> idle_;
    std::mutex writeMutex_;  // one writer of this process at a time
};

// BEGIN IMMEDIATE ... COMMIT on a connection of its own, under the process's
// write mutex; rolls back unless committed. Transactions do not nest: a
// second one on the same thread throws BusError rather than wait for itself.
class Transaction : public Connection {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();

private:
    std::unique_lock<std::mutex> writeLock_;
    bool done_ = false;
};

// A prepared statement; bind from 1, read columns from 0.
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
    Connection &connection_;
    sqlite3_stmt *stmt_ = nullptr;
};

}  // namespace tokenbus
