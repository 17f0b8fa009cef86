if(TARGET benchmark::benchmark)
  add_executable(bench_db ${CMAKE_CURRENT_LIST_DIR}/db_bench.cc)
  target_link_libraries(bench_db PRIVATE platform_db test_fixtures_pg PostgreSQL::PostgreSQL
                        benchmark::benchmark)
  add_executable(bench_archive_size ${CMAKE_CURRENT_LIST_DIR}/archive_size_bench.cc)
  target_link_libraries(bench_archive_size PRIVATE platform_db sptavrel_send sptavrel_status
                        test_fixtures_pg benchmark::benchmark)
endif()
