// Fifteen writers on one SQLite connection, and the single instance asked
// for from several threads at once (also run under ThreadSanitizer).
#include "services/tests/database_accessor_threads_suite.h"
#include "services/tests/gate.h"

using namespace dbtest;

INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseAccessorThreads, ::testing::Values(&makeSqlite));

TEST(DatabaseAccessorInstance, IsOneObjectWhoeverAsksFirst)
{
    ensureApplication();
    std::vector<DatabaseAccessor *> seen(8);
    servicestest::runTogether(8, [&](int k) { seen[k] = &DatabaseAccessor::instance(); });
    for (DatabaseAccessor *accessor : seen)
        EXPECT_EQ(accessor, seen[0]);
    EXPECT_EQ(&DatabaseAccessor::instance(), seen[0]);
}
