// The bus database's tables: created when `vltoken create` makes a bus
// (Bus::open), looked for when a bus is only opened.
#pragma once

#include <string>

namespace tokenbus {

class Database;
void createSchema(Database &db);

// Whether the SQLite file at `databasePath` holds a bus's tables; false for
// a file that is no database. Read-only: it writes nothing, nor rolls back
// a journal. Throws BusError when the file cannot be read.
bool holdsBusSchema(const std::string &databasePath);

}  // namespace tokenbus
