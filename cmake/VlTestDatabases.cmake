# Databases for test programs (see testing/test_databases.h).
#
# vl_use_test_databases(<test> ... [POSTGRES])
#   Runs the tests with ODBCSYSINI=testing/odbc, the private ODBC driver list.
#   With POSTGRES they also need the fixture vl_postgres: ctest starts a
#   throw-away PostgreSQL cluster before the first of them and stops it after
#   the last, and VL_PG_CLUSTER names the folder of its cluster.env.

# The cluster's state folder, one per build tree.
function(vl_postgres_cluster_dir out)
  set(${out} ${PROJECT_BINARY_DIR}/testing/pg-cluster PARENT_SCOPE)
endfunction()

function(vl_register_postgres_fixture)
  vl_postgres_cluster_dir(VL_PG_CLUSTER_DIR)
  set(script ${PROJECT_SOURCE_DIR}/testing/postgres/pg_cluster.sh)
  add_test(NAME vl_postgres_start COMMAND ${script} start ${VL_PG_CLUSTER_DIR})
  set_tests_properties(vl_postgres_start PROPERTIES FIXTURES_SETUP vl_postgres LABELS fixture TIMEOUT 120)
  add_test(NAME vl_postgres_stop COMMAND ${script} stop ${VL_PG_CLUSTER_DIR})
  set_tests_properties(vl_postgres_stop PROPERTIES FIXTURES_CLEANUP vl_postgres LABELS fixture TIMEOUT 120)
endfunction()

function(vl_use_test_databases)
  cmake_parse_arguments(A "POSTGRES" "" "" ${ARGN})
  vl_postgres_cluster_dir(VL_PG_CLUSTER_DIR)
  foreach(test ${A_UNPARSED_ARGUMENTS})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ODBCSYSINI=${PROJECT_SOURCE_DIR}/testing/odbc")
    if(A_POSTGRES)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "VL_PG_CLUSTER=${VL_PG_CLUSTER_DIR}")
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED vl_postgres)
    endif()
  endforeach()
endfunction()
