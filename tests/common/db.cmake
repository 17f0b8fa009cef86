sptavrel_add_test(test_common_db_error_type
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_error_type_test.cc
  LIBS sptavrel_common)
sptavrel_add_test(test_common_db_mgr PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_mgr_test.cc
  LIBS sptavrel_common test_fixtures_pg)
sptavrel_add_test(test_common_worker_session PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_session_test.cc
  LIBS sptavrel_common test_fixtures_pg)
sptavrel_add_test(test_common_db_retry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_retry_test.cc
  LIBS sptavrel_common)
