sptavrel_add_test(test_pg_fixture PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_fixture_test.cc
  LIBS test_fixtures_pg)
