// Fifteen writers on one SQLite connection (also run under ThreadSanitizer).
#include "services/tests/database_accessor_threads_suite.h"

using namespace dbtest;

INSTANTIATE_TEST_SUITE_P(Sqlite, DatabaseAccessorThreads, ::testing::Values(&makeSqlite));
