// The bus database's tables, created on first open.
#pragma once

namespace tokenbus {

class Database;
void createSchema(Database &db);

}  // namespace tokenbus
