// The workstation program.
#include "platform/tokenbus/bus_database.h"
#include "ui/workstation_startup.h"

int main(int argc, char **argv)
{
    // Before any thread starts: the token module's calls from many threads
    // at once would otherwise take turns on SQLite's statistics lock.
    tokenbus::switchOffSqliteMemoryStatistics();
    return runWorkstation(argc, argv);
}
