sptavrel_add_test(test_pg_fixture PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_fixture_test.cc
  LIBS test_fixtures_pg)
sptavrel_add_test(test_platform_db PG TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_test.cc
  LIBS platform_db sptavrel_common test_fixtures_pg)
