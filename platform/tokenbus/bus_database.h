// A small RAII layer over one SQLite connection, shared by the bus and the
// token module. One mutex serialises the connection's users inside a process;
// SQLite's own locks (WAL, busy time-out) serialise processes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tokenbus {

using Bytes = std::vector<std::uint8_t>;

class Database {
public:
    // Opens or creates the file with mode 0600 and WAL journaling.
    explicit Database(const std::string &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const std::string &sql);
    std::recursive_mutex &mutex() { return mutex_; }
    sqlite3 *handle() { return db_; }
    std::int64_t lastInsertId();
    int changes();

private:
    sqlite3 *db_ = nullptr;
    std::recursive_mutex mutex_;
};

// A prepared statement; bind from 1, read columns from 0.
class Statement {
public:
    Statement(Database &db, const char *sql);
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
    Database &db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT under the connection's mutex; rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();

private:
    std::lock_guard<std::recursive_mutex> lock_;
    Database &db_;
    bool done_ = false;
};

}  // namespace tokenbus
