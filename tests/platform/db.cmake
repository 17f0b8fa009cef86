sptavrel_add_test(test_pg_fixture PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_fixture_test.cc
  LIBS test_fixtures_pg)
sptavrel_add_test(test_platform_db PG TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_test.cc
  LIBS platform_db sptavrel_common test_fixtures_pg)
sptavrel_add_test(test_platform_db_contract PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_contract_test.cc
  LIBS platform_db test_fixtures_pg)
target_compile_definitions(test_platform_db_contract PRIVATE
  SPTAVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
sptavrel_add_test(test_platform_db_restart PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_restart_test.cc
  LIBS platform_db sptavrel_common test_fixtures_own_server)
sptavrel_add_test(test_platform_db_session PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_session_test.cc
  LIBS platform_db sptavrel_common test_fixtures_pg)
sptavrel_add_test(test_platform_db_batch PG ASAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_batch_test.cc
  LIBS platform_db sptavrel_common test_fixtures_pg)
sptavrel_add_test(test_platform_db_range PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_range_test.cc
  LIBS platform_db test_fixtures_pg)
target_compile_definitions(test_platform_db_range PRIVATE
  SPTAVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
sptavrel_add_test(test_platform_db_notify PG TSAN ASAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_notify_test.cc
  LIBS platform_db sptavrel_common test_fixtures_pg)
sptavrel_add_test(test_platform_db_fetch_plan PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_fetch_plan_test.cc
  LIBS test_fixtures_pg test_fixtures_explained)
sptavrel_add_test(test_platform_db_shared_fetch PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_shared_fetch_test.cc
  LIBS platform_db test_fixtures_pg test_fixtures_explained)
sptavrel_add_test(test_platform_db_hosts PG ASAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_hosts_test.cc
  LIBS platform_db sptavrel_common test_fixtures_pg test_fixtures_own_server)
sptavrel_add_test(test_platform_db_archive_window PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_archive_window_test.cc
  LIBS test_fixtures_pg)
sptavrel_add_test(test_platform_db_status_page PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_status_page_test.cc
  LIBS platform_db test_fixtures_pg)
target_compile_definitions(test_platform_db_status_page PRIVATE
  SPTAVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
sptavrel_add_test(test_platform_db_status_batch PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_status_batch_test.cc
  LIBS test_fixtures_pg)
