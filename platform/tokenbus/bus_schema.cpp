/*
 * Defines the bus's tables, creates them and recognises a file that has them. Objects and profiles
 * refer to a token by its serial, while devices and failures carry a serial as plain text that the
 * database does not check. Each statement says IF NOT EXISTS, so createSchema can run again on a
 * finished bus; it leaves existing tables as they are, and a column added here does not reach
 * them.
 */
#include "platform/tokenbus/bus_schema.h"

#include "platform/tokenbus/bus_database.h"
#include "platform/tokenbus/token_bus.h"

#include <sqlite3.h>

namespace tokenbus {

namespace {

// One row per token: its presence, its PINs (salted hashes) and counters,
// its firmware state and its software verification key.
constexpr const char *kTokens = R"(
CREATE TABLE IF NOT EXISTS tokens(
  serial TEXT PRIMARY KEY,
  slot INTEGER NOT NULL UNIQUE,
  label TEXT NOT NULL DEFAULT '',
  model_supported INTEGER NOT NULL DEFAULT 1,
  plugged INTEGER NOT NULL DEFAULT 1,
  generation INTEGER NOT NULL DEFAULT 1,
  epoch INTEGER NOT NULL DEFAULT 1,
  back_at_ms INTEGER NOT NULL DEFAULT 0,
  restart_delay_ms INTEGER NOT NULL DEFAULT 1500,
  user_pin TEXT NOT NULL,
  so_pin TEXT NOT NULL,
  user_retries_max INTEGER NOT NULL,
  user_retries_left INTEGER NOT NULL,
  so_retries_max INTEGER NOT NULL,
  so_retries_left INTEGER NOT NULL,
  user_pin_changed INTEGER NOT NULL DEFAULT 0,
  so_pin_changed INTEGER NOT NULL DEFAULT 0,
  min_user_pin INTEGER NOT NULL DEFAULT 4,
  min_so_pin INTEGER NOT NULL DEFAULT 4,
  pin_policy INTEGER NOT NULL DEFAULT 0,
  fw_check TEXT NOT NULL DEFAULT 'pass',
  fw_check_delay_ms INTEGER NOT NULL DEFAULT 0,
  fw_pending INTEGER NOT NULL DEFAULT 0,
  fw_pending_ok INTEGER NOT NULL DEFAULT 1,
  fw_verdict INTEGER NOT NULL DEFAULT 1,
  fw_verdict_at_ms INTEGER NOT NULL DEFAULT 0,
  vk_params BLOB,
  vk_value BLOB,
  storage BLOB
))";

// AUTOINCREMENT keeps SQLite from reusing a deleted object's handle, so an old handle never comes
// to name a new object. The cascade acts only on connections with foreign_keys switched on.
constexpr const char *kObjects = R"(
CREATE TABLE IF NOT EXISTS objects(
  handle INTEGER PRIMARY KEY AUTOINCREMENT,
  serial TEXT NOT NULL REFERENCES tokens(serial) ON DELETE CASCADE,
  attrs BLOB NOT NULL
))";

// Every search is for one token's objects: without this a search reads the
// objects of every token the bus has ever held.
constexpr const char *kObjectsByToken = "CREATE INDEX IF NOT EXISTS objects_by_token ON objects(serial, handle)";

// A number is unique only within its token: two serials may both have number 1, but one serial
// cannot have it twice.
constexpr const char *kProfiles = R"(
CREATE TABLE IF NOT EXISTS profiles(
  serial TEXT NOT NULL REFERENCES tokens(serial) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  pin TEXT NOT NULL,
  puk TEXT NOT NULL,
  pin_retries INTEGER NOT NULL,
  puk_retries INTEGER NOT NULL,
  PRIMARY KEY(serial, number)
))";

// Generated ids start at 1, so the default parent 0 matches no generated row.
constexpr const char *kDevices = R"(
CREATE TABLE IF NOT EXISTS devices(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL DEFAULT 0,
  instance_id TEXT NOT NULL,
  device_class TEXT NOT NULL DEFAULT '',
  serial TEXT NOT NULL DEFAULT '',
  present INTEGER NOT NULL DEFAULT 1
))";

// With no reference to tokens, a row here outlives the token whose serial it carries.
constexpr const char *kFailures = R"(
CREATE TABLE IF NOT EXISTS failures(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  serial TEXT NOT NULL DEFAULT '',
  function TEXT NOT NULL,
  mode INTEGER NOT NULL DEFAULT -1,
  code INTEGER NOT NULL,
  remaining INTEGER NOT NULL DEFAULT -1
))";

}  // namespace

// One transaction makes all the tables appear together, which lets holdsBusSchema look for tokens
// alone. The index must follow the objects table it is built on.
void createSchema(Database &db) {
    Transaction tx(db);
    for (const char *sql : {kTokens, kObjects, kObjectsByToken, kProfiles, kDevices, kFailures}) tx.exec(sql);
    tx.commit();
}

bool holdsBusSchema(const std::string &databasePath) {
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new database. The connection
    // stays within this call, so it needs no mutex.
    int rc = sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 10000);  // another process's recovery of its journal
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tokens'", -1, &st,
                                nullptr);
    bool found = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        found = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // The text belongs to the connection, so it is copied before the close; the statement is
    // finalized first because sqlite3_close refuses while one is left.
    const std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Tested after the query, since SQLite reads the file's header only when first asked for data,
    // not on opening.
    if (rc == SQLITE_NOTADB) return false;
    if (rc != SQLITE_OK) throw BusError("cannot read " + databasePath + ": " + error);
    return found;
}

}  // namespace tokenbus
