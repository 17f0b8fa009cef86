if(TARGET benchmark::benchmark)
  add_executable(bench_db ${CMAKE_CURRENT_LIST_DIR}/db_bench.cc)
  target_link_libraries(bench_db PRIVATE platform_db test_fixtures_pg PostgreSQL::PostgreSQL
                        benchmark::benchmark)
endif()
